// The object-by-object reader's cross-reference: which section's entry
// stands for a number, and what the entries cost while a reading lives.

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "pdf/model/lazy_file.h"

namespace qv::model {
namespace {

std::string xref_row(size_t offset, int generation, char kind) {
  char row[21];
  std::snprintf(row, sizeof row, "%010zu %05d %c \n", offset, generation, kind);
  return row;
}

// A file whose objects 3.. hold their own number as an integer, with one
// table: `count` objects after the catalog and its empty page tree.
std::string numbered_file(uint32_t count) {
  std::string text = "%PDF-1.7\n";
  std::vector<size_t> offsets;
  auto add = [&](uint32_t number, const std::string& body) {
    offsets.push_back(text.size());
    text += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  };
  add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  for (uint32_t n = 3; n < count + 3; ++n) add(n, std::to_string(n));
  const size_t xref = text.size();
  text += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n" + xref_row(0, 65535, 'f');
  for (size_t offset : offsets) text += xref_row(offset, 0, 'n');
  text += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
          std::to_string(xref) + "\n%%EOF\n";
  return text;
}

std::optional<int64_t> integer_of(LazyFile& file, uint32_t number) {
  std::optional<Object> object = file.read(ObjectId{number, 0});
  return object ? object->as_integer() : std::nullopt;
}

// Each number reads from the newest section that lists it, and within one
// section from its first row; a number the newest section frees reads as
// no object, whatever older sections held.
TEST(LazyFileEntries, TheNewestSectionsEntryStands) {
  std::string text = numbered_file(3);  // objects 3, 4 and 5
  const size_t prev = std::stoul(text.substr(text.rfind("startxref\n") + 10));
  const size_t three = text.size();
  text += "3 0 obj\n31\nendobj\n";
  const size_t six = text.size();
  text += "6 0 obj\n60\nendobj\n";
  const size_t seven_first = text.size();
  text += "7 0 obj\n70\nendobj\n";
  const size_t seven_second = text.size();
  text += "7 0 obj\n71\nendobj\n";
  const size_t xref = text.size();
  // Object 7 is listed twice in the one subsection: its first row stands.
  text += "xref\n3 2\n" + xref_row(three, 0, 'n') + xref_row(0, 1, 'f') + "6 3\n" + xref_row(six, 0, 'n') +
          xref_row(seven_first, 0, 'n') + xref_row(0, 0, 'f') + "7 1\n" + xref_row(seven_second, 0, 'n') +
          "trailer\n<< /Size 9 /Root 1 0 R /Prev " + std::to_string(prev) + " >>\nstartxref\n" +
          std::to_string(xref) + "\n%%EOF\n";
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  std::optional<LazyFile> file = LazyFile::open(bytes);
  ASSERT_TRUE(file);

  struct Case {
    uint32_t number;
    std::optional<int64_t> value;
    std::optional<uint16_t> generation;
  };
  const std::vector<Case> cases = {
      {3, 31, 0},                       // replaced by the update
      {4, std::nullopt, std::nullopt},  // freed by the update
      {5, 5, 0},                        // the base file's alone
      {6, 60, 0},                       // new in the update
      {7, 70, 0},                       // the first of two rows
      {8, std::nullopt, std::nullopt},  // listed free only
      {9, std::nullopt, std::nullopt},  // listed nowhere
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(integer_of(*file, c.number), c.value);
    EXPECT_EQ(file->generation_of(c.number), c.generation);
  }
  EXPECT_EQ(file->highest_number(), 7u);
  EXPECT_FALSE(file->failed());
  EXPECT_TRUE(file->places_every_object());
}

// A reading of a file of tens of thousands of objects keeps its
// cross-reference in a few dozen bytes per object: every walk, listing and
// save of a large file holds one (a page-work reader for as long as the
// document is open), and a tree node per object cost about 80 bytes.
TEST(LazyFileEntries, TheCrossReferenceCostsAFewDozenBytesAnObject) {
  constexpr uint32_t kObjects = 20000;
  const std::string text = numbered_file(kObjects);
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  const size_t before = mallinfo2().uordblks;
  std::optional<LazyFile> file = LazyFile::open(bytes);
  const size_t held = mallinfo2().uordblks - before;
  ASSERT_TRUE(file);
  EXPECT_LE(held, size_t{32} * kObjects) << held / kObjects << " bytes an object";
  // It still reads every one of them.
  for (uint32_t n : {3u, 4u, kObjects / 2, kObjects + 2}) EXPECT_EQ(integer_of(*file, n), int64_t(n)) << n;
  EXPECT_EQ(file->highest_number(), kObjects + 2);
}

}  // namespace
}  // namespace qv::model
