// Updates appended to a file: only what changed, readable by other readers
// as the edited model, and declined where the whole file must be written.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "pdf/model/helpers.h"
#include "pdf/model/lazy_file.h"
#include "pdf/model/model_io.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv::model {
namespace {

using test::pdf_from_objects;
using test::PdfObjectText;
using test::run_command;

ObjectModel load(std::span<const uint8_t> bytes) {
  auto model = load_object_model(bytes, std::nullopt);
  EXPECT_TRUE(model) << (model ? "" : model.error().message);
  return model ? std::move(*model) : ObjectModel();
}

// The page changed (of generation 2 in the file as made), an object added,
// the unreferenced string removed; answers the removed object's id.
ObjectId edit(ObjectModel& m) {
  m.get_mut(page_ids(m).at(0))->as_dict()->set("Rotate", Object::integer(90));
  m.add_object(Object::string("new", StringForm::literal));
  auto lone = std::find_if(m.objects.begin(), m.objects.end(), [](const auto& o) { return o.second.as_string(); });
  if (lone == m.objects.end()) return ObjectId{};
  const ObjectId removed = lone->first;
  m.objects.erase(lone);
  return removed;
}

// A whole document written packed for an edit leaves its model standing for
// those bytes (the header's version, a cross-reference stream, the tail), so
// that the next edit appends an update to them, which other readers read.
TEST(Update, FollowsAPackedRewrite) {
  test::TempDir dir;
  for (const char* version : {"1.4", "1.7"}) {
    SCOPED_TRACE(version);
    // Enough small objects that an update is well within a quarter of the
    // packed file.
    std::vector<PdfObjectText> objects = test::kSparseObjects;
    objects[0].body = "<< /Type /Catalog /Pages 3 0 R /Extra 20 0 R >>";
    std::string extra = "[";
    for (uint32_t n = 21; n < 221; ++n) {
      objects.push_back({n, 0, "<< /N " + std::to_string(n) + " /Kind /Filler >>"});
      extra += std::to_string(n) + " 0 R ";
    }
    objects.push_back({20, 0, extra + "]"});
    ObjectModel model = load(pdf_from_objects(objects, "/Root 1 0 R", version));
    ASSERT_EQ(model.xref_form, XrefForm::table);
    auto packed = packed_after_edit(model);
    ASSERT_TRUE(packed) << packed.error();
    EXPECT_EQ(model.version, std::string(version) == "1.4" ? "1.5" : version);
    const std::string header = "%PDF-" + model.version + "\n";
    EXPECT_TRUE(std::equal(header.begin(), header.end(), packed->begin()));
    EXPECT_EQ(model.xref_form, XrefForm::stream);
    ASSERT_TRUE(model.file_tail);
    const auto tail = read_file_tail(*packed);
    ASSERT_TRUE(tail);
    EXPECT_EQ(model.file_tail->size, packed->size());
    EXPECT_EQ(model.file_tail->xref_offset, tail->xref_offset);
    EXPECT_EQ(model.file_tail->xref_size, tail->xref_size);

    ObjectModel after = model;
    reserve_file_numbers(after);
    edit(after);
    auto edited = bytes_after_edit(&model, packed->size(), after);
    ASSERT_TRUE(edited) << edited.error();
    EXPECT_TRUE(edited->update);
    std::vector<uint8_t> joined = *packed;
    joined.insert(joined.end(), edited->bytes.begin(), edited->bytes.end());
    test::write_file(dir / "joined.pdf", joined);
    EXPECT_EQ(run_command("qpdf --check " + (dir / "joined.pdf").string() + " >/dev/null").status, 0);
    EXPECT_EQ(run_command("pdfinfo " + (dir / "joined.pdf").string() + " | grep -c 'rot:  *90'").output, "1\n");
  }
}

TEST(Update, AppendsOnlyTheChangesInTheFilesOwnFormAndReadsBackAsTheModel) {
  test::TempDir dir;
  const auto table = pdf_from_objects(test::kSparseObjects, "/Root 1 0 R");
  test::write_file(dir / "table.pdf", table);
  ASSERT_EQ(run_command("qpdf --object-streams=generate --preserve-unreferenced " + (dir / "table.pdf").string() + " " +
                        (dir / "streams.pdf").string()).status, 0);
  for (const char* name : {"table.pdf", "streams.pdf"}) {
    SCOPED_TRACE(name);
    const auto bytes = test::read_file(dir / name);
    ObjectModel before = load(bytes);
    ASSERT_TRUE(before.file_tail);
    EXPECT_EQ(before.file_tail->size, bytes.size());
    ObjectModel after = before;
    reserve_file_numbers(after);
    const ObjectId removed = edit(after);
    ASSERT_NE(removed.number, 0u);
    auto update = write_pdf_update(before, after);
    ASSERT_TRUE(update);
    EXPECT_LT(update->size(), 600u);
    std::vector<uint8_t> joined = bytes;
    joined.insert(joined.end(), update->begin(), update->end());
    ASSERT_TRUE(after.file_tail);
    EXPECT_EQ(after.file_tail->size, joined.size());
    auto joined_tail = read_file_tail(joined);
    ASSERT_TRUE(joined_tail);
    EXPECT_EQ(joined_tail->xref_offset, after.file_tail->xref_offset);
    EXPECT_EQ(joined_tail->xref_size, after.file_tail->xref_size);

    test::write_file(dir / "joined.pdf", joined);
    EXPECT_EQ(run_command("qpdf --check " + (dir / "joined.pdf").string() + " >/dev/null").status, 0);
    EXPECT_EQ(run_command("pdfinfo " + (dir / "joined.pdf").string() + " | grep -c 'rot:  *90'").output, "1\n");
    // Read back, the file is the edited model as the whole file written
    // from it reads (both read through the same reader, which orders keys).
    ObjectModel read = load(joined);
    auto written = write_pdf(after);
    ASSERT_TRUE(written) << written.error();
    ObjectModel whole = load(*written);
    EXPECT_TRUE(read.objects == whole.objects);
    EXPECT_TRUE(read.file_tail);
    ASSERT_TRUE(read.get(removed));
    EXPECT_TRUE(read.get(removed)->is_null());
  }
}

TEST(Update, DeclinedWhereTheWholeFileMustBeWritten) {
  const auto bytes = pdf_from_objects(test::kSparseObjects, "/Root 1 0 R");
  auto damaged = bytes;
  const std::string tail = "startxref\n";
  auto at = std::search(damaged.begin(), damaged.end(), tail.begin(), tail.end()) + long(tail.size());
  *at = '9';  // a cross-reference offset that misses: read only by repair
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    std::function<void(ObjectModel&)> change;
  };
  const std::vector<Case> cases = {
      {"nothing changed", bytes, [](ObjectModel&) {}},
      {"another version", bytes, [](ObjectModel& m) { edit(m), m.version = "1.4"; }},
      {"another cross-reference form", bytes, [](ObjectModel& m) { edit(m), m.xref_form = XrefForm::stream; }},
      {"encrypted", bytes, [](ObjectModel& m) { edit(m), m.security = SecurityState{}; }},
      {"a repaired file", damaged, [](ObjectModel& m) { edit(m); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ObjectModel before = load(c.file);
    ObjectModel after = before;
    c.change(after);
    EXPECT_FALSE(write_pdf_update(before, after));
  }
  EXPECT_FALSE(read_file_tail(std::vector<uint8_t>{'%', 'P', 'D', 'F'}));
}

// Our writer numbers its object streams on from the model's highest number:
// read back, the model does not hold them, and a new object must not take
// one of their numbers in an update.
TEST(Update, NewObjectsStayClearOfTheNumbersOfTheFilesObjectStreams) {
  test::TempDir dir;
  ObjectModel sparse = load(pdf_from_objects(test::kSparseObjects, "/Root 1 0 R"));
  std::string filler;  // that does not deflate: an update is a small part of the file
  for (uint32_t i = 0, x = 1; i < 4000; ++i) filler.push_back(char('a' + (x = x * 1103515245u + 12345u) % 26));
  sparse.add_object(Object::string(filler, StringForm::literal));
  WriteOptions packed;
  packed.object_streams = true;
  auto bytes = write_pdf(sparse, packed);
  ASSERT_TRUE(bytes) << bytes.error();
  ObjectModel before = load(*bytes);
  ASSERT_TRUE(before.file_tail);
  ASSERT_GT(before.file_tail->xref_size, before.max_number + 1);

  ObjectModel clashing = before;
  edit(clashing);
  EXPECT_FALSE(write_pdf_update(before, clashing));

  ObjectModel after = before;
  reserve_file_numbers(after);
  edit(after);
  auto update = write_pdf_update(before, after);
  ASSERT_TRUE(update);
  std::vector<uint8_t> joined = *bytes;
  joined.insert(joined.end(), update->begin(), update->end());
  test::write_file(dir / "joined.pdf", joined);
  EXPECT_EQ(run_command("qpdf --check " + (dir / "joined.pdf").string() + " >/dev/null").status, 0);
  EXPECT_EQ(run_command("pdfinfo " + (dir / "joined.pdf").string() + " | grep -c 'rot:  *90'").output, "1\n");
  EXPECT_EQ(run_command("pdfinfo " + (dir / "joined.pdf").string() + " | grep -c 'Page size: *200 x 100'").output,
            "1\n");
}


// A model that reads the file as asked holds only what the edit touched,
// and writes the update the whole model's same edit writes: read back, both
// files are the same document. It is never written whole.
TEST(Update, AModelReadAsAskedWritesTheUpdateTheWholeModelWrites) {
  test::TempDir dir;
  test::write_file(dir / "table.pdf", pdf_from_objects(test::kSparseObjects, "/Root 1 0 R"));
  ASSERT_EQ(run_command("qpdf --object-streams=generate --preserve-unreferenced " + (dir / "table.pdf").string() + " " +
                        (dir / "streams.pdf").string()).status, 0);
  for (const char* name : {"table.pdf", "streams.pdf"}) {
    SCOPED_TRACE(name);
    const auto file = std::make_shared<const qv::HeldBytes>(test::read_file(dir / name));
    auto appended = [&](const ObjectModel& before, ObjectModel& after) {
      auto update = write_pdf_update(before, after);
      EXPECT_TRUE(update);
      std::vector<uint8_t> joined(file->begin(), file->end());
      if (update) joined.insert(joined.end(), update->begin(), update->end());
      return joined;
    };

    const ObjectModel whole_before = load(*file);
    ObjectModel whole = whole_before;
    reserve_file_numbers(whole);
    const ObjectId lone = edit(whole);
    ASSERT_NE(lone.number, 0u);
    const auto by_whole = appended(whole_before, whole);

    auto lazy_before = lazy_model(file);
    ASSERT_TRUE(lazy_before);
    EXPECT_EQ(lazy_before->xref_form, whole_before.xref_form);
    EXPECT_EQ(lazy_before->file_tail->xref_size, whole_before.file_tail->xref_size);
    ObjectModel lazy = *lazy_before;
    lazy.get_mut(page_ids(lazy).at(0))->as_dict()->set("Rotate", Object::integer(90));
    lazy.add_object(Object::string("new", StringForm::literal));
    lazy.remove_object(lone);
    // The page, the new string and the removed one's null: nothing else.
    EXPECT_EQ(lazy.objects.size(), 3u);
    EXPECT_TRUE(lazy_before->objects.empty());
    ASSERT_TRUE(lazy.get(lone));
    EXPECT_TRUE(lazy.get(lone)->is_null());
    EXPECT_FALSE(lazy_before->get(lone)->is_null());
    EXPECT_FALSE(write_pdf(lazy));
    const auto by_lazy = appended(*lazy_before, lazy);
    EXPECT_EQ(lazy.file_tail->size, by_lazy.size());

    test::write_file(dir / "lazy.pdf", by_lazy);
    EXPECT_EQ(run_command("qpdf --check " + (dir / "lazy.pdf").string() + " >/dev/null").status, 0);
    EXPECT_EQ(run_command("pdfinfo " + (dir / "lazy.pdf").string() + " | grep -c 'rot:  *90'").output, "1\n");
    EXPECT_TRUE(load(by_lazy).objects == load(by_whole).objects);
  }
}

}  // namespace
}  // namespace qv::model
