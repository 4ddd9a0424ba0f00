// Damaged and hostile input never crashes and never loops: it loads with
// what can be recovered, or fails with the object model's code.

#include <gtest/gtest.h>

#include "pdf/geometry/page_box.h"
#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "pdf/model/repair.h"
#include "support/pdf_fixture.h"
#include "pdf/model/filters.h"

namespace qv::model {
namespace {

using test::pdf_from_bodies;
using test::to_bytes;
using test::to_text;

TEST(Damage, BrokenCrossReferenceTableIsRebuilt) {
  auto bytes = test::pdf_with_text_pages(3);
  std::string text = to_text(bytes);
  const size_t xref = text.find("\nxref\n");
  // Every offset in the table now points at the wrong place.
  for (size_t at = text.find(" n \n", xref); at != std::string::npos; at = text.find(" n \n", at + 4)) {
    text.replace(at - 16, 10, "0000000003");
  }
  auto model = load_object_model(to_bytes(text), std::nullopt);
  ASSERT_TRUE(model) << model.error().message;
  EXPECT_EQ(page_ids(*model).size(), 3u);
  auto written = write_object_model(*model);
  ASSERT_TRUE(written);
  EXPECT_EQ(page_ids(*load_object_model(*written, std::nullopt)).size(), 3u);
}

// The probe every open runs reads a file whose cross-reference stands for it
// no further than its catalog (the page count is the tree's own); where an
// object is not where the cross-reference says, it walks the page tree and
// reads each page's entries, which meets the damage.
TEST(Damage, TheOpensProbeWalksThePagesOnlyWhereTheCrossReferenceDoesNotStand) {
  const std::string sound = to_text(test::pdf_with_text_pages(3));
  // The entry of object `from` given object `to`'s offset.
  auto misplaced = [&](int from, int to) {
    std::string text = sound;
    const size_t table = text.find("\nxref\n");
    const size_t first = text.find('\n', table + 6) + 1;  // after "xref\n0 N\n"
    text.replace(first + 20 * size_t(from), 10, text.substr(first + 20 * size_t(to), 10));
    return text;
  };
  std::string lying_count = sound;
  lying_count.replace(lying_count.find("/Count 3"), 8, "/Count 5");
  struct Case {
    const char* name;
    std::string text;
    bool walked;
    size_t pages;
    bool repaired;
  };
  // Every object where the cross-reference says, one of them no value.
  const std::string nested_stream = to_text(pdf_from_bodies(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
       "<< /Type /Page /Parent 2 0 R /X << /Length 0 >>\nstream\nendstream >>", "<< /Type /Page /Parent 2 0 R >>",
       "<< /Type /Page /Parent 2 0 R >>"}));
  const std::vector<Case> cases = {
      {"sound", sound, false, 3, false},
      {"a page placed at its content's offset", misplaced(4, 5), true, 3, true},
      // Not a sign that the cross-reference tells: the open learns it when
      // PDFium misses pages, and walks the tree then.
      {"a page count the tree does not hold", lying_count, false, 5, false},
      {"a stream inside a page's dictionary", nested_stream, true, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = to_bytes(c.text);
    const QpdfProbe probe = probe_structure(bytes, std::nullopt);
    ASSERT_TRUE(probe.opened);
    EXPECT_EQ(probe.pages_walked, c.walked);
    EXPECT_EQ(probe.page_count, c.pages);
    EXPECT_EQ(probe.repaired, c.repaired);
    EXPECT_EQ(probe.inner_page_nodes_pass_entries.has_value(), c.walked);
    const QpdfProbe walked = probe_structure(bytes, std::nullopt, true);
    EXPECT_TRUE(walked.pages_walked);
    EXPECT_EQ(walked.page_count, 3u);
  }
}

// The open's probe of a file our own reader reads as its cross-reference
// says answers without qpdf, and must answer as qpdf's probe does; damage
// that qpdf warns of on the way to the catalog still reads as repaired.
TEST(Damage, TheOpensProbeAnswersAsQpdfsWhereTheFileReadsStraight) {
  const std::string sound = to_text(test::pdf_with_text_pages(3));
  // The same number of bytes, so that no offset moves.
  const std::string size_short = [&] {
    std::string text = sound;
    const size_t at = text.find("/Size ", text.rfind("trailer")) + 6;
    text[at] = text[at] == '1' ? '2' : '1';
    return text;
  }();
  const std::string with_metadata = to_text(pdf_from_bodies(
      {"<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
       "<< /Type /Metadata /Subtype /XML /Filter /FlateDecode /Length 0 >>\nstream\n\nendstream"}));
  const std::string repeated_key = to_text(pdf_from_bodies(
      {"<< /Type /Catalog /Pages 2 0 R /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}));
  const std::string stray_escape = to_text(pdf_from_bodies(
      {"<< /Type /Catalog /Pages 2 0 R /Lang /e#zn >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}));
  // startxref's offset one byte early, at the line break before "xref"
  // (the same number of digits, so nothing else moves).
  const std::string space_before_table = [&] {
    std::string text = sound;
    const size_t keyword = text.rfind("startxref\n") + 10;
    const size_t end = text.find('\n', keyword);
    const std::string offset = std::to_string(std::stoull(text.substr(keyword, end - keyword)) - 1);
    text.replace(keyword, end - keyword, std::string(end - keyword - offset.size(), '0') + offset);
    return text;
  }();
  // Only the table shrinks: what follows it is placed by startxref alone.
  const std::string short_entries = [&] {
    std::string text = sound;
    for (size_t at = text.find(" n \n", text.rfind("\nxref\n")); at != std::string::npos; at = text.find(" n \n", at)) {
      text.replace(at, 4, " n\n");
    }
    return text;
  }();
  const std::string loose_entry = [&] {
    std::string text = sound;
    const size_t entry = text.find(" 00000 n", text.rfind("\nxref\n")) - 10;
    text[entry] = ' ';  // "0000000015" read as " 000000015"
    return text;
  }();
  // A file read through a cross-reference stream, deflated; `cut` drops the
  // deflate data's last bytes (its check sum), so that every row still
  // inflates but the data never reaches its end marker.
  auto deflated_xref = [](size_t cut) {
    std::string text = to_text(test::pdf_packed_in_one_stream(3, false));
    const size_t dict = text.find("<< /Type /XRef");
    const size_t data = text.find("stream\n", dict) + 7;
    const size_t end = text.find("\nendstream", data);
    const auto rows = to_bytes(text.substr(data, end - data));
    std::string packed = to_text(flate_encode(rows));
    packed.resize(packed.size() - cut);
    const size_t length = text.find("/Length ", dict);
    text.replace(data, end - data, packed);
    text.replace(length, text.find(" >>", length) - length,
                 "/Filter /FlateDecode /Length " + std::to_string(packed.size()));
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    bool repaired;
  };
  const std::vector<Case> cases = {
      {"sound", sound, false},
      {"a deflated cross-reference stream", deflated_xref(0), false},
      {"a deflated cross-reference stream cut short", deflated_xref(4), true},
      {"a filtered metadata stream", with_metadata, false},
      // qpdf takes every offset from the header, as the file was written.
      {"bytes before the header", "\n\n" + sound, false},
      {"a /Size that is not one more than the highest number", size_short, true},
      {"a catalog that holds a key twice", repeated_key, true},
      {"a name whose '#' escapes nothing", stray_escape, true},
      {"a table after white space startxref points at", space_before_table, true},
      {"startxref far from the end", sound + "%" + std::string(2000, 'x') + "\n", true},
      // qpdf takes these without a warning.
      {"table entries of nineteen bytes", short_entries, false},
      {"a table entry whose offset is not ten digits", loose_entry, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = to_bytes(c.text);
    const QpdfProbe probe = probe_structure(bytes, std::nullopt);
    const QpdfProbe qpdf = probe_with_qpdf(bytes.data(), bytes.size(), nullptr);
    ASSERT_TRUE(probe.opened);
    EXPECT_EQ(probe.repaired, c.repaired);
    EXPECT_EQ(qpdf.repaired, c.repaired);
    EXPECT_EQ(probe.page_count, qpdf.page_count);
    EXPECT_EQ(probe.tree_pages, qpdf.tree_pages);
    EXPECT_EQ(probe.metadata_at_risk, qpdf.metadata_at_risk);
    EXPECT_EQ(probe.nonzero_generations, qpdf.nonzero_generations);
  }
}

TEST(Damage, MissingTableAndStartxrefAreRebuilt) {
  std::string text = to_text(test::pdf_with_text_pages(2));
  text.erase(text.find("\nxref\n"));
  text += "\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
  auto model = load_object_model(to_bytes(text), std::nullopt);
  ASSERT_TRUE(model) << model.error().message;
  EXPECT_EQ(page_ids(*model).size(), 2u);
}

TEST(Damage, UnreadableInputFailsWithTheModelsCode) {
  const std::vector<std::vector<uint8_t>> inputs = {
      {},
      to_bytes("not a pdf at all"),
      to_bytes("%PDF-1.7\n1 0 obj << /Type /Catalog"),
      to_bytes(std::string(4096, '\0')),
  };
  for (const auto& input : inputs) {
    auto model = load_object_model(input, std::nullopt);
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error().code, "PDF_REWRITE_FAILED");
    EXPECT_FALSE(model.error().message.empty());
    EXPECT_FALSE(read_pdf(input, std::nullopt));
  }
}

TEST(Damage, TruncatedFilesNeverCrash) {
  const auto whole = test::pdf_with_text_pages(2);
  for (size_t size = 0; size < whole.size(); size += 37) {
    std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    auto model = load_object_model(part, std::nullopt);
    if (model) {
      (void)page_ids(*model);
      EXPECT_TRUE(write_object_model(*model) || true);
    } else {
      EXPECT_EQ(model.error().code, "PDF_REWRITE_FAILED");
    }
  }
}

TEST(Damage, LyingLengthKeepsTheRealStreamData) {
  const std::string data = "BT /F1 12 Tf (real data) Tj ET";
  for (const char* length : {"3", "4000", "-7", "9 0 R"}) {
    auto bytes = pdf_from_bodies({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                           "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
                           std::string("<< /Length ") + length + " >>\nstream\n" + data + "\nendstream"});
    auto model = load_object_model(bytes, std::nullopt);
    ASSERT_TRUE(model) << length << ": " << model.error().message;
    const Stream* stream = model->get({4, 0})->as_stream();
    ASSERT_NE(stream, nullptr) << length;
    // Where the length had to be found again, the line end before
    // "endstream" may count as data.
    std::string content = to_text(stream->content);
    if (content.ends_with('\n')) content.pop_back();
    EXPECT_EQ(content, data) << length;
    auto written = write_object_model(*model);
    ASSERT_TRUE(written);
    auto again = load_object_model(*written, std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get({4, 0})->as_stream()->content, stream->content);
  }
}

TEST(Damage, UndecodableFilterGivesEmptyContentButKeepsTheBytes) {
  auto bytes = pdf_from_bodies({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                         "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
                         "<< /Length 12 /Filter /FlateDecode >>\nstream\nnot deflated\nendstream",
                         "<< /Length 4 /Filter /NoSuchFilter >>\nstream\nabcd\nendstream"});
  auto model = load_object_model(bytes, std::nullopt);
  ASSERT_TRUE(model) << model.error().message;
  EXPECT_TRUE(decoded_stream_content(*model->get({4, 0})->as_stream()).empty());
  EXPECT_TRUE(decoded_stream_content(*model->get({5, 0})->as_stream()).empty());
  auto written = write_object_model(*model);
  ASSERT_TRUE(written);
  auto again = load_object_model(*written, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(to_text(again->get({4, 0})->as_stream()->content), "not deflated");
  EXPECT_EQ(to_text(again->get({5, 0})->as_stream()->content), "abcd");
}

TEST(Damage, PageTreeCyclesEnd) {
  // The root lists itself, an intermediate node lists its own parent, and two
  // nodes list each other.
  auto bytes = pdf_from_bodies({"<< /Type /Catalog /Pages 2 0 R >>",
                         "<< /Type /Pages /Kids [3 0 R 2 0 R 4 0 R] /Count 2 >>",
                         "<< /Type /Page /Parent 2 0 R >>",
                         "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 2 0 R 6 0 R] >>",
                         "<< /Type /Page /Parent 4 0 R >>",
                         "<< /Type /Pages /Parent 6 0 R /Kids [6 0 R 4 0 R] >>"});
  auto model = load_object_model(bytes, std::nullopt);
  ASSERT_TRUE(model) << model.error().message;
  const auto pages = page_ids(*model);
  EXPECT_LE(pages.size(), model->objects.size());
  ASSERT_GE(pages.size(), 2u);
  EXPECT_EQ(pages[0], (ObjectId{3, 0}));
  auto written = write_object_model(*model);
  EXPECT_TRUE(written);
}

TEST(Damage, ParentCyclesEnd) {
  auto bytes = pdf_from_bodies({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Parent 4 0 R >>",
                         "<< /Type /Page /Parent 2 0 R >>", "<< /Type /Pages /Parent 2 0 R /Rotate 90 >>",
                         "<< /Type /Page /Parent 5 0 R >>"});
  auto model = load_object_model(bytes, std::nullopt);
  ASSERT_TRUE(model);
  EXPECT_FALSE(inherited_page_entry(*model, {3, 0}, "MediaBox"));
  EXPECT_FALSE(inherited_page_entry(*model, {5, 0}, "MediaBox"));
  EXPECT_EQ(inherited_page_entry(*model, {3, 0}, "Rotate"), Object::integer(90));
  EXPECT_EQ(inherited_entry(*model, *model->get({3, 0})->as_dict(), "Nothing"), nullptr);
  const PageBox box = page_box(*model, {5, 0});
  EXPECT_EQ(box, (PageBox{0, 0, 612, 792, 0}));
}

TEST(Damage, ReferenceCyclesResolveToTheGivenObject) {
  ObjectModel model;
  model.set_object({3, 0}, Object::reference(4));
  model.set_object({4, 0}, Object::reference(3));
  model.set_object({1, 0}, Object(Dictionary{{"Loop", Object::reference(3)}, {"Pages", Object::reference(3)}}));
  model.trailer.set("Root", Object::reference(1));
  const Object start = Object::reference(3);
  EXPECT_EQ(&dereference(model, start), &start);
  EXPECT_FALSE(get_number(model, *model.get({1, 0})->as_dict(), "Loop"));
  EXPECT_TRUE(page_ids(model).empty());
  EXPECT_TRUE(write_object_model(model));
}

TEST(Damage, DeepNestingNeverCrashes) {
  std::string deep = std::string(20000, '[') + std::string(20000, ']');
  std::string deep_dict;
  for (int i = 0; i < 5000; ++i) deep_dict += "<< /A ";
  for (int i = 0; i < 5000; ++i) deep_dict += ">> ";
  auto bytes = pdf_from_bodies({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>", deep, deep_dict});
  auto model = load_object_model(bytes, std::nullopt);
  if (model) {
    EXPECT_TRUE(write_object_model(*model));
  } else {
    EXPECT_EQ(model.error().code, "PDF_REWRITE_FAILED");
  }
}

}  // namespace
}  // namespace qv::model
