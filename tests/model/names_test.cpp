// Names, references and generations read back as they were, by qpdf as by
// the model, whichever way the writer writes a file: an empty name keeps a
// delimiter after it, a '#' that escapes nothing is the '#' it is, a
// dangling reference never comes to name an object the writer adds, and
// references follow the generation under which their number stands.

#include <gtest/gtest.h>

#include "pdf/model/model_io.h"
#include "pdf/model/repair.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv::model {
namespace {

ObjectModel read_model(const std::vector<uint8_t>& bytes) {
  auto model = load_object_model(bytes, std::nullopt);
  EXPECT_TRUE(model) << (model ? "" : model.error().message);
  return model ? std::move(*model) : ObjectModel();
}

struct Written {
  std::string name;
  std::vector<uint8_t> bytes;
};

// The model written plainly, compactly and packed into object streams.
std::vector<Written> every_writing(const ObjectModel& model) {
  std::vector<Written> out;
  for (const auto& [name, options] : {std::pair{"plain", WriteOptions{}}, std::pair{"compact", WriteOptions{.compact = true}},
                                      std::pair{"packed", WriteOptions{.object_streams = true, .compact = true}}}) {
    auto bytes = write_pdf(model, options);
    EXPECT_TRUE(bytes) << name;
    if (bytes) out.push_back({name, std::move(*bytes)});
  }
  return out;
}

std::string qpdf_says(const std::vector<uint8_t>& bytes, const std::string& args) {
  test::TempDir dir;
  test::write_file(dir / "f.pdf", bytes);
  return test::run_command("qpdf " + args + " '" + (dir / "f.pdf").string() + "' 2>&1").output;
}

std::vector<uint8_t> page_file(const std::string& catalog_extra, const std::vector<test::PdfObjectText>& more = {},
                               const std::string& trailer = "/Root 1 0 R") {
  std::vector<test::PdfObjectText> objects = {
      {1, 0, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>"},
      {2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>"},
  };
  objects.insert(objects.end(), more.begin(), more.end());
  return test::pdf_from_objects(objects, trailer);
}

TEST(Names, AnEmptyNameKeepsADelimiterAfterIt) {
  // As a key before a reference and a number (a Type 3 glyph table, a radio
  // button's "on" state), and as a value before a key and in an array.
  ObjectModel model = read_model(page_file("/Glyphs 4 0 R", {{4, 0, "<< / 5 0 R /A / /B [/ 15 /] >>"},
                                                       {5, 0, "<< / 15 >>"}}));
  for (const Written& w : every_writing(model)) {
    SCOPED_TRACE(w.name);
    EXPECT_EQ(qpdf_says(w.bytes, "--check").find("WARNING"), std::string::npos) << qpdf_says(w.bytes, "--check");
    const std::string glyphs = qpdf_says(w.bytes, "--show-object=4");
    EXPECT_NE(glyphs.find("/ 5 0 R"), std::string::npos) << glyphs;
    EXPECT_NE(glyphs.find("/A /"), std::string::npos) << glyphs;
    EXPECT_NE(glyphs.find("[ / 15 / ]"), std::string::npos) << glyphs;
    ObjectModel again = read_model(w.bytes);
    const Dictionary* table = again.get({4, 0})->as_dict();
    ASSERT_TRUE(table);
    ASSERT_TRUE(table->get("") && table->get("")->as_reference());
    EXPECT_EQ(*table->get("")->as_reference(), (ObjectId{5, 0}));
    EXPECT_EQ(again.get({5, 0})->as_dict()->get("")->as_integer(), 15);
  }
}

TEST(Names, APoundThatEscapesNothingIsAPound) {
  ObjectModel model = read_model(page_file("/Test 4 0 R", {{4, 0, "<< /QTest /# /a#b [/Som#ething /#41] /#20# 2 >>"}}));
  const Dictionary* dict = model.get({4, 0})->as_dict();
  ASSERT_TRUE(dict);
  ASSERT_TRUE(dict->get("QTest") && dict->get("QTest")->as_name());
  EXPECT_EQ(dict->get("QTest")->as_name()->bytes, "#");
  const Array* items = dict->get("a#b") ? dict->get("a#b")->as_array() : nullptr;
  ASSERT_TRUE(items);
  EXPECT_EQ(items->items[0].as_name()->bytes, "Som#ething");
  EXPECT_EQ(items->items[1].as_name()->bytes, "A");
  EXPECT_TRUE(dict->get(" #"));
  for (const Written& w : every_writing(model)) {
    SCOPED_TRACE(w.name);
    // Written with #23, which every reader reads as '#', and no NUL.
    const std::string check = qpdf_says(w.bytes, "--check");
    EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
    EXPECT_EQ(test::to_text(w.bytes).find("#00"), std::string::npos);
    const std::string shown = qpdf_says(w.bytes, "--show-object=4");
    EXPECT_NE(shown.find("/QTest /#"), std::string::npos) << shown;
    EXPECT_NE(shown.find("/Som#ething"), std::string::npos) << shown;
    ObjectModel again = read_model(w.bytes);
    EXPECT_EQ(again.get({4, 0})->as_dict()->get("QTest")->as_name()->bytes, "#");
  }
}

TEST(References, ADanglingReferenceNeverNamesAnObjectTheWriterAdds) {
  // Objects up to 98; nothing is numbered 99 or 100. The writer numbers
  // object streams, hoisted streams and the cross-reference stream on from
  // the highest number the model holds.
  ObjectModel model = read_model(page_file("/Outlines 100 0 R /Extra 98 0 R", {{98, 0, "<< /Kind /Last >>"}}));
  model.trailer.set("Info", Object::reference(99));
  for (const Written& w : every_writing(model)) {
    SCOPED_TRACE(w.name);
    // Written as they stood (qpdf shows a reference to nothing as absent).
    EXPECT_NE(test::to_text(w.bytes).find("/Info 99 0 R"), std::string::npos);
    ObjectModel again = read_model(w.bytes);
    const Object* outlines = again.get({1, 0})->as_dict()->get("Outlines");
    ASSERT_TRUE(outlines && outlines->as_reference());
    EXPECT_EQ(*outlines->as_reference(), (ObjectId{100, 0}));
    EXPECT_FALSE(again.get({100, 0}));
    for (const char* dangling : {"99", "100"}) {
      const std::string object = qpdf_says(w.bytes, std::string("--show-object=") + dangling);
      EXPECT_EQ(object.rfind("null", 0), 0u) << "the writer gave " << dangling << " to an object: " << object;
    }
    EXPECT_EQ(qpdf_says(w.bytes, "--show-npages"), "1\n");
  }
}

TEST(Generations, ReferencesFollowTheGenerationTheirNumberStandsUnder) {
  // An update that wrote the page anew under generation 0 while the tree
  // still names generation 1, as PDFium's incremental saves do: PDFium
  // reads the number's highest generation whichever one a reference names.
  std::vector<test::PdfObjectText> objects = {
      {1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3, 1, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>"},
  };
  ObjectModel model = read_model(test::pdf_from_objects(objects, "/Root 1 0 R"));
  const Array* kids = model.get({2, 0})->as_dict()->get("Kids")->as_array();
  ASSERT_TRUE(kids);
  EXPECT_EQ(kids->items[0].as_reference(), (ObjectId{3, 1}));

  // Every object under generation 0 once rewritten, references with them.
  zero_generations(model);
  EXPECT_TRUE(model.get({3, 0}));
  EXPECT_FALSE(model.get({3, 1}));
  EXPECT_EQ(model.get({2, 0})->as_dict()->get("Kids")->as_array()->items[0].as_reference(), (ObjectId{3, 0}));
  auto bytes = write_pdf(model);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(qpdf_says(*bytes, "--show-npages"), "1\n");
}

}  // namespace
}  // namespace qv::model
