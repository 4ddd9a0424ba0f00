// A catalog packed in an object stream among many objects: the open's look
// at the structure reads it alone, with the single-object reader, rather
// than through qpdf, which parses every object packed with it.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "pdf/model/lazy_file.h"
#include "pdf/model/model_io.h"
#include "pdf/model/qpdf_reader.h"
#include "pdf/model/repair.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv::model {
namespace {

std::vector<uint8_t> packed_file(int packed, bool scrambled, const std::function<std::string(int)>& filler = {}) {
  return test::pdf_packed_in_one_stream(packed, scrambled, filler);
}

TEST(PackedCatalog, IsReadAloneWhereQpdfWouldParseThousandsOfObjectsWithIt) {
  struct Case {
    int packed;
    bool scrambled;
    bool read_alone;
  };
  const Case cases[] = {{20, false, false}, {20, true, false}, {1500, false, true}, {1500, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.packed) + (c.scrambled ? " objects, listed out of order" : " objects"));
    const std::vector<uint8_t> bytes = packed_file(c.packed, c.scrambled);
    test::TempDir dir;
    test::write_file(dir / "packed.pdf", bytes);
    const std::string check = test::run_command("qpdf --check " + (dir / "packed.pdf").string() + " 2>&1").output;
    ASSERT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << check;

    const QpdfProbe limited = probe_with_qpdf(bytes.data(), bytes.size(), nullptr, false, 1000);
    EXPECT_EQ(limited.catalog_not_read, c.read_alone);
    EXPECT_EQ(probe_with_qpdf(bytes.data(), bytes.size(), nullptr, true, 1000).catalog_not_read, c.read_alone)
        << "a walk of the page tree is left to the single-object reader too";

    // The look at the structure finds what qpdf's whole reading finds.
    const QpdfProbe probe = probe_structure(bytes, std::nullopt);
    const QpdfProbe whole = probe_with_qpdf(bytes.data(), bytes.size(), nullptr);
    EXPECT_FALSE(probe.catalog_not_read);
    EXPECT_TRUE(probe.opened);
    EXPECT_FALSE(probe.repaired);
    EXPECT_FALSE(probe.pages_walked);
    EXPECT_EQ(probe.page_count, 1u);
    EXPECT_EQ(probe.page_count, whole.page_count);
    EXPECT_EQ(probe.tree_pages, whole.tree_pages);
    EXPECT_EQ(probe.repaired, whole.repaired);
    EXPECT_EQ(probe.metadata_at_risk, whole.metadata_at_risk);
    EXPECT_EQ(probe.nonzero_generations, whole.nonzero_generations);

    // The single-object reader finds each object by its number in the
    // stream's own list, whatever the cross-reference's index says.
    std::optional<LazyFile> file = LazyFile::open(bytes);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->places_every_object());
    const std::optional<PageTree> tree = read_page_tree(*file);
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->pages.size(), 1u);
    EXPECT_TRUE(tree->regular);
    EXPECT_EQ(plain_page_size(*file, tree->pages[0].dict), (std::pair<float, float>{100, 200}));
    const std::optional<Object> filler = file->read(ObjectId{7, 0});
    ASSERT_TRUE(filler && filler->as_dict());
    EXPECT_EQ(filler->as_dict()->get("Filler")->as_integer(), 4);
    EXPECT_FALSE(file->failed());
  }
}

// Dictionaries in the order the file writes their keys: the model was read
// object by object, not by qpdf, which hands keys over sorted.
bool keys_in_file_order(const ObjectModel& model) {
  const Object* catalog = model.get(ObjectId{3, 0});
  const Dictionary* dict = catalog ? catalog->as_dict() : nullptr;
  return dict && dict->begin()->first == "Type";
}

// The whole-model read that a save or an edit makes, and the page tree's
// walk that the first of them makes, of a file that reads as its
// cross-reference says, whether it packs its objects by the score or by the
// thousand: object by object, to what qpdf finds; a file that does not read
// so is left to qpdf.
std::vector<uint8_t> table_file() {
  return test::pdf_from_bodies({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>", "<< /Filler 4 >>"});
}

// The file with its last trailer's /Size moved by `by`, which qpdf takes
// for damage.
std::vector<uint8_t> with_size_off_by(std::vector<uint8_t> bytes, int by) {
  std::string text(bytes.begin(), bytes.end());
  const size_t at = text.rfind("/Size ");
  size_t end = at + 6;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  const int size = std::stoi(text.substr(at + 6, end - at - 6));
  text.replace(at + 6, end - at - 6, std::to_string(size + by));
  return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(PackedCatalog, AFileThatReadsStraightIsReadAndWalkedObjectByObject) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool read_alone;
  };
  const Case cases[] = {
      {"20 objects", packed_file(20, false), true},
      {"a table", table_file(), true},
      {"a table, /Size one too many", with_size_off_by(table_file(), 1), false},
      {"a table, /Size one too few", with_size_off_by(table_file(), -1), false},
      {"1,500 objects", packed_file(1500, false), true},
      {"1,500 objects, listed out of order", packed_file(1500, true), true},
      {"1,500 objects, one of which does not read",
       packed_file(1500, false, [](int i) { return i == 700 ? "<< /Filler (unclosed >>" : "<< /Filler 1 >>"; }), false},
      {"1,500 objects, one of which writes a key twice",
       packed_file(1500, false, [](int i) { return i == 700 ? "<< /Filler 1 /Filler 2 >>" : "<< /Filler 1 >>"; }),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ObjectModel expected;
    std::string error;
    bool repaired = true;
    ASSERT_TRUE(read_with_qpdf(c.bytes.data(), c.bytes.size(), nullptr, expected, error, &repaired)) << error;

    auto read = read_pdf(c.bytes, std::nullopt);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(keys_in_file_order(*read), c.read_alone);
    EXPECT_EQ(read->objects.size(), expected.objects.size());
    EXPECT_EQ(read->file_tail.has_value(), !repaired);
    if (c.read_alone) {
      if (const Object* filler = read->get(ObjectId{1000, 0})) {
        EXPECT_EQ(filler->as_dict()->get("Filler")->as_integer(), 997);
      }
      const std::optional<FileTail> tail = read_file_tail(c.bytes);
      ASSERT_TRUE(read->file_tail && tail);
      EXPECT_EQ(read->file_tail->xref_offset, tail->xref_offset);
      EXPECT_EQ(read->file_tail->xref_size, tail->xref_size);
      // Written back, it reads in another reader as the file did.
      auto written = write_pdf(*read);
      ASSERT_TRUE(written);
      test::TempDir dir;
      test::write_file(dir / "written.pdf", *written);
      const std::string check = test::run_command("qpdf --check " + (dir / "written.pdf").string() + " 2>&1").output;
      EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << check;
    }

    // The walk finds what qpdf's walk finds.
    const QpdfProbe walked = probe_structure(c.bytes, std::nullopt, true);
    const QpdfProbe theirs = probe_with_qpdf(c.bytes.data(), c.bytes.size(), nullptr, true);
    EXPECT_TRUE(walked.pages_walked);
    EXPECT_EQ(walked.repaired, theirs.repaired);
    EXPECT_EQ(walked.page_count, theirs.page_count);
    EXPECT_EQ(walked.tree_pages, theirs.tree_pages);
    EXPECT_EQ(walked.metadata_at_risk, theirs.metadata_at_risk);
    EXPECT_EQ(walked.nonzero_generations, theirs.nonzero_generations);

    // The walk put off at open reads the file once, for the walk and the
    // model, where it reads straight.
    ObjectModel straight;
    const std::optional<QpdfProbe> by_object = probe_object_by_object(c.bytes, true, &straight);
    EXPECT_EQ(by_object.has_value(), c.read_alone);
    if (by_object) {
      EXPECT_TRUE(by_object->pages_walked);
      EXPECT_EQ(by_object->page_count, theirs.page_count);
      EXPECT_EQ(by_object->tree_pages, theirs.tree_pages);
      EXPECT_EQ(by_object->metadata_at_risk, theirs.metadata_at_risk);
      EXPECT_EQ(straight.objects.size(), expected.objects.size());
      EXPECT_TRUE(keys_in_file_order(straight));
    }
  }
}

}  // namespace
}  // namespace qv::model
