// Stream bytes shared instead of copied: a model read with a keeper points
// into the file it was read from and keeps it alive; copies of a model share
// their streams, and a new value for one copy's stream leaves the other's
// alone. Each model is written and judged by other readers.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv::model {
namespace {

using test::run_command;

// Whether the stream's bytes lie inside `file`.
bool points_into(const Stream& stream, std::span<const uint8_t> file) {
  return stream.content.data() >= file.data() && stream.content.data() + stream.content.size() <= file.data() + file.size();
}

std::vector<const Stream*> streams_of(const ObjectModel& model) {
  std::vector<const Stream*> out;
  for (const auto& [id, object] : model.objects) {
    if (const Stream* stream = object.as_stream()) out.push_back(stream);
  }
  return out;
}

// The model written to a file that qpdf finds no fault in; its text as
// pdftotext reads it.
std::string written_text(const ObjectModel& model, const test::TempDir& dir, const std::string& name) {
  auto written = write_pdf(model, {.object_streams = true, .compress_streams = true});
  EXPECT_TRUE(written) << (written ? "" : written.error());
  if (!written) return {};
  const auto path = dir / name;
  test::write_file(path, *written);
  EXPECT_EQ(run_command("qpdf --check " + path.string() + " >/dev/null").status, 0) << name;
  return run_command("pdftotext -q " + path.string() + " -").output;
}

TEST(StreamData, AModelReadWithAKeeperPointsIntoTheFileAndKeepsItAlive) {
  test::TempDir dir;
  struct Case {
    const char* name;
    bool keeper;
  };
  for (const Case& c : {Case{"kept", true}, Case{"copied", false}}) {
    SCOPED_TRACE(c.name);
    auto file = std::make_shared<const qv::HeldBytes>(test::pdf_with_text_pages(3));
    const std::weak_ptr<const qv::HeldBytes> watch = file;
    std::optional<ObjectModel> model;
    {
      auto read = read_pdf(*file, std::nullopt, nullptr, c.keeper ? file : nullptr);
      ASSERT_TRUE(read) << read.error();
      model = std::move(*read);
    }
    const auto streams = streams_of(*model);
    ASSERT_FALSE(streams.empty());
    for (const Stream* stream : streams) EXPECT_EQ(points_into(*stream, *file), c.keeper);
    // The caller lets go of the file: only a model that points into it
    // holds it.
    file.reset();
    EXPECT_EQ(!watch.expired(), c.keeper);
    const std::string text = written_text(*model, dir, std::string(c.name) + ".pdf");
    for (int page = 1; page <= 3; ++page) {
      EXPECT_NE(text.find("Page " + std::to_string(page)), std::string::npos) << text;
    }
    model.reset();
    EXPECT_TRUE(watch.expired());
  }
}

TEST(StreamData, CopiesShareStreamsAndANewValueChangesOnlyItsOwnCopy) {
  test::TempDir dir;
  auto file = std::make_shared<const qv::HeldBytes>(test::pdf_with_text_pages(2));
  auto read = read_pdf(*file, std::nullopt, nullptr, file);
  ASSERT_TRUE(read) << read.error();
  const ObjectModel& before = *read;
  ObjectModel after = before;
  for (const auto& [id, object] : before.objects) {
    if (const Stream* stream = object.as_stream()) {
      EXPECT_EQ(after.get(id)->as_stream()->content.data(), stream->content.data()) << "a copy copied the bytes";
    }
  }
  // The first page's content replaced in the copy, as an edit replaces it.
  const ObjectId page = page_ids(after).at(0);
  const Object* contents = after.get(page)->as_dict()->get("Contents");
  ASSERT_TRUE(contents && contents->as_reference());
  Stream* stream = after.get_mut(*contents->as_reference())->as_stream();
  ASSERT_TRUE(stream);
  const std::string replaced = "BT /F1 24 Tf 40 100 Td (Replaced) Tj ET";
  stream->content = std::vector<uint8_t>(replaced.begin(), replaced.end());
  stream->dict.remove("Filter");
  stream->dict.set("Length", Object::integer(static_cast<int64_t>(replaced.size())));

  const std::string text_before = written_text(before, dir, "before.pdf");
  const std::string text_after = written_text(after, dir, "after.pdf");
  EXPECT_NE(text_before.find("Page 1"), std::string::npos) << text_before;
  EXPECT_EQ(text_before.find("Replaced"), std::string::npos) << text_before;
  EXPECT_NE(text_after.find("Replaced"), std::string::npos) << text_after;
  EXPECT_NE(text_after.find("Page 2"), std::string::npos) << text_after;
}

}  // namespace
}  // namespace qv::model
