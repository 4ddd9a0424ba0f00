// An update another writer appended to a file, read on its own into the
// model of the file: what a whole read of the file with the update gives,
// and declined wherever it would not read cleanly.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "pdf/model/model_io.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv::model {
namespace {

struct UpdateObject {
  uint32_t number;
  uint16_t generation;
  std::string body;
};

// An update as PDFium writes one: CRLF lines, the objects, then a table
// (`stream` false) or an uncompressed cross-reference stream with entries
// of 4-byte offsets. `well_formed` gives the stream its /Type, its own entry
// and "endobj", so that other readers read the file whole; PDFium leaves
// them out. `dictionary_extra` goes into the trailer's dictionary.
std::vector<uint8_t> foreign_update(uint64_t start, uint64_t prev, const std::vector<UpdateObject>& objects,
                                    bool stream, bool well_formed, const std::string& dictionary_extra = "",
                                    const std::function<std::string(std::string)>& spoil = {}) {
  std::string out = "\r\n";
  std::vector<uint64_t> offsets;
  for (const auto& o : objects) {
    offsets.push_back(start + out.size());
    out += std::to_string(o.number) + " " + std::to_string(o.generation) + " obj\r\n" + o.body + "\r\nendobj\r\n";
  }
  const uint64_t xref = start + out.size();
  const std::string trailer =
      "/Root 1 0 R /Size 20 /Prev " + std::to_string(prev) + " /ID[<0102><0304>]" + dictionary_extra;
  if (!stream) {
    out += "xref\r\n0 1\r\n0000000000 65535 f\r\n";
    char line[40];
    for (size_t i = 0; i < objects.size(); ++i) {
      std::snprintf(line, sizeof line, "%u 1\r\n%010llu %05u n\r\n", objects[i].number,
                    static_cast<unsigned long long>(offsets[i]), unsigned(objects[i].generation));
      out += line;
    }
    out += "trailer\r\n<<" + trailer + ">>\r\n";
  } else {
    std::string index, data;
    auto entry = [&](uint32_t number, uint64_t offset, uint16_t generation) {
      index += std::to_string(number) + " 1 ";
      for (int k = 3; k >= 0; --k) data.push_back(static_cast<char>((offset >> (8 * k)) & 0xFF));
      data.push_back(static_cast<char>(generation));
    };
    for (size_t i = 0; i < objects.size(); ++i) entry(objects[i].number, offsets[i], objects[i].generation);
    if (well_formed) entry(19, xref, 0);
    out += "19 0 obj <<" + std::string(well_formed ? "/Type/XRef" : "") + trailer + "/W[0 4 1]/Index[" + index +
           "]/Length " + std::to_string(data.size()) + ">>stream\r\n" + data + "\r\nendstream\r\n" +
           (well_formed ? "endobj\r\n" : "");
  }
  out += "startxref\r\n" + std::to_string(xref) + "\r\n%%EOF\r\n";
  if (spoil) out = spoil(out);
  return std::vector<uint8_t>(out.begin(), out.end());
}

// The page rotated and given an annotation: both refer to objects only the
// file holds (its parent, its content stream), which must stay references.
const std::vector<UpdateObject> kRotated = {
    {7, 2, "<</Type/Page/Parent 3 0 R/MediaBox[0 0 200 100]/Contents 9 0 R/Rotate 90/Annots[13 0 R]>>"},
    {13, 0, "<</Type/Annot/Subtype/Square/Rect[0 0 10 10]/P 7 2 R>>"},
    {14, 0, "<</Length 3>>stream\r\nabc\r\nendstream"},
};

ObjectModel read_whole(std::span<const uint8_t> bytes) {
  auto model = read_pdf(bytes, std::nullopt);
  EXPECT_TRUE(model) << (model ? "" : model.error());
  return model ? std::move(*model) : ObjectModel();
}

TEST(ReadUpdate, TheUpdatesObjectsPutIntoTheFilesModelGiveWhatAWholeReadGives) {
  const auto base = test::pdf_from_objects(test::kSparseObjects, "/Root 1 0 R");
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "cross-reference stream" : "cross-reference table");
    const uint64_t prev = *read_startxref(base);
    EXPECT_EQ(prev, read_file_tail(base)->xref_offset);
    const auto update = foreign_update(base.size(), prev, kRotated, stream, true);
    auto appended = read_appended_objects(update, base.size(), prev);
    ASSERT_TRUE(appended);
    EXPECT_EQ(appended->objects.size(), 3u);
    ObjectModel model = read_whole(base);
    ASSERT_TRUE(model.file_tail);
    EXPECT_TRUE(apply_appended_objects(model, std::move(*appended)));
    EXPECT_FALSE(model.file_tail);

    std::vector<uint8_t> joined = base;
    joined.insert(joined.end(), update.begin(), update.end());
    const ObjectModel whole = read_whole(joined);
    EXPECT_TRUE(model.objects == whole.objects);
    EXPECT_TRUE(model.trailer == whole.trailer);
    EXPECT_EQ(model.max_number, 14u);
    const Dictionary* page = model.get(ObjectId{7, 2})->as_dict();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->get("Contents")->as_reference(), (ObjectId{9, 0}));
    EXPECT_EQ(page->get("Parent")->as_reference(), (ObjectId{3, 0}));

    // PDFium's own stream lacks /Type, its own entry and "endobj": read alike.
    if (stream) {
      auto pdfium_form =
          read_appended_objects(foreign_update(base.size(), prev, kRotated, true, false), base.size(), prev);
      ASSERT_TRUE(pdfium_form);
      EXPECT_TRUE(pdfium_form->objects == read_appended_objects(update, base.size(), prev)->objects);
    }
  }
}

// A number the file's model holds under another generation, given to an
// object of the update or named by one of its references: a reader that
// does not weigh generations (PDFium) still follows the references to the
// object that holds the number, which here would dangle. And a /Size that
// leaves out a number the model holds: PDFium drops that object.
TEST(ReadUpdate, AnUpdateThatWouldLeaveTheModelOtherThanPdfiumReadsItIsNotPutIn) {
  const auto base = test::pdf_from_objects(test::kSparseObjects, "/Root 1 0 R");
  const uint64_t prev = *read_startxref(base);
  std::vector<UpdateObject> page_regenerated = kRotated;
  page_regenerated[0].generation = 0;  // the file's page is 7 2
  page_regenerated[1].body = "<</Type/Annot/Subtype/Square/Rect[0 0 10 10]/P 7 0 R>>";
  std::vector<UpdateObject> parent_misnamed = kRotated;
  parent_misnamed[0].body = "<</Type/Page/Parent 3 2 R/MediaBox[0 0 200 100]/Contents 9 0 R>>";  // the file's is 3 0
  struct Case {
    std::vector<UpdateObject> objects;
    std::function<std::string(std::string)> spoil;
  };
  const auto size_12 = [](std::string text) { return text.replace(text.find("/Size 20"), 8, "/Size 12"); };
  // The file holds 12 0, which /Size 12 leaves out.
  for (const Case& c : {Case{page_regenerated, {}}, Case{parent_misnamed, {}}, Case{{kRotated[0]}, size_12}}) {
    auto appended =
        read_appended_objects(foreign_update(base.size(), prev, c.objects, false, false, "", c.spoil), base.size(), prev);
    ASSERT_TRUE(appended);
    ObjectModel model = read_whole(base);
    EXPECT_FALSE(apply_appended_objects(model, std::move(*appended)));
    EXPECT_TRUE(model.objects == read_whole(base).objects);
    EXPECT_TRUE(model.file_tail);
  }
}

TEST(ReadUpdate, DeclinedWhereTheUpdateWouldNotReadCleanly) {
  const uint64_t start = 5000;
  const uint64_t prev = 100;  // the file's last section
  auto replace = [](std::string from, std::string to) {
    return [from, to](std::string text) {
      const size_t at = text.find(from);
      return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
  };
  struct Case {
    const char* what;
    bool stream;
    std::vector<UpdateObject> objects;
    std::string extra;
    std::function<std::string(std::string)> spoil;
  };
  const std::vector<Case> cases = {
      {"a freed object", false, kRotated, "",
       replace("65535 f\r\n", "65535 f\r\n12 1\r\n0000000000 00001 f\r\n")},
      {"an entry off its object", false, kRotated, "", replace("13 0 obj", "13 0 ob ")},
      {"an entry naming another object", false, kRotated, "", replace("13 0 obj", "15 0 obj")},
      {"a compressed cross-reference stream", true, kRotated, "/Filter/FlateDecode", {}},
      {"a stream's length held elsewhere", false, {{14, 0, "<</Length 8 0 R>>stream\r\nabc\r\nendstream"}}, "", {}},
      {"encryption", false, kRotated, "/Encrypt 18 0 R", {}},
      {"no trailer's catalog", false, kRotated, "", replace("/Root 1 0 R", "")},
      {"no startxref", false, kRotated, "", replace("startxref", "startxre ")},
      {"a /Prev other than the file's last section", false, kRotated, "", replace("/Prev 100", "/Prev 90")},
      {"no /Prev", false, kRotated, "", replace("/Prev 100", "")},
      {"an entry past the /Size", false, {kRotated[0], {25, 0, "(past the end)"}}, "", {}},
      {"another section named by /XRefStm", false, kRotated, "/XRefStm 60", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto update = foreign_update(start, 100, c.objects, c.stream, false, c.extra, c.spoil);
    EXPECT_FALSE(read_appended_objects(update, start, prev));
  }
  EXPECT_TRUE(read_appended_objects(foreign_update(start, prev, kRotated, false, false), start, prev));
}

}  // namespace
}  // namespace qv::model
