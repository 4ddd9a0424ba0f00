// The whole model read straight from a sound file's bytes: the same model
// qpdf's reading gives, in both cross-reference forms, and refused where
// only qpdf can read the file right.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <optional>
#include <string>

#include "pdf/model/content.h"
#include "pdf/model/lazy_file.h"
#include "pdf/model/model_io.h"
#include "support/model_keys.h"
#include "support/pdf_builder.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv::model {
namespace {

using test::keys_sorted;
using test::run_command;

// Keys in byte order, as qpdf hands a dictionary over; an indirect /Length,
// strings whose written form is not the one they are written back in, a
// null entry, reals, an escaped name and an object nothing refers to.
std::vector<uint8_t> varied_file() {
  const std::string text = "BT /F1 24 Tf 40 100 Td (Sound) Tj ET";
  return test::pdf_from_bodies({
      "<< /Pages 2 0 R /Type /Catalog >>",
      "<< /Count 1 /Kids [3 0 R] /Type /Pages >>",
      "<< /Contents 4 0 R /MediaBox [0 0 300 200.5] /Parent 2 0 R /Resources << /Font << /F1 5 0 R >> >> /Type /Page >>",
      "<< /Length 6 0 R >>\nstream\n" + text + "\nendstream",
      "<< /BaseFont /Helvetica /Subtype /Type1 /Type /Font >>",
      std::to_string(text.size()),
      "<< /A (plain) /B <414243> /C (\\001\\002) /D null /E [null 1 -0.5 .25 /N#20ame [<< /K true >>]] >>",
  });
}

ObjectModel whole(std::span<const uint8_t> bytes) {
  auto model = read_pdf(bytes, std::nullopt);
  EXPECT_TRUE(model) << (model ? "" : model.error());
  return model ? std::move(*model) : ObjectModel();
}

TEST(SoundFile, ReadsTheModelQpdfReadsInBothCrossReferenceForms) {
  test::TempDir dir;
  test::write_file(dir / "table.pdf", varied_file());
  ASSERT_EQ(run_command("qpdf --object-streams=generate --preserve-unreferenced " + (dir / "table.pdf").string() + " " +
                        (dir / "streams.pdf").string()).status, 0);
  for (const char* name : {"table.pdf", "streams.pdf"}) {
    SCOPED_TRACE(name);
    const auto bytes = test::read_file(dir / name);
    const ObjectModel expected = whole(bytes);
    auto read = read_straight_file(bytes);
    ASSERT_TRUE(read);
    // Dictionaries keep the file's order of keys, where qpdf hands them over
    // sorted: compared and written with their keys in one order.
    ObjectModel ours_sorted = keys_sorted(*read), theirs_sorted = keys_sorted(expected);
    EXPECT_EQ(ours_sorted.objects, theirs_sorted.objects);
    EXPECT_EQ(ours_sorted.trailer, theirs_sorted.trailer);
    EXPECT_EQ(read->version, expected.version);
    EXPECT_EQ(read->xref_form, expected.xref_form);
    EXPECT_EQ(read->max_number, expected.max_number);
    EXPECT_FALSE(read->security);
    // Written back byte for byte as the model qpdf read: strings in the
    // same forms, reals in the same digits.
    auto ours = write_pdf(ours_sorted);
    auto theirs = write_pdf(theirs_sorted);
    ASSERT_TRUE(ours && theirs);
    EXPECT_EQ(*ours, *theirs);
  }
}

TEST(SoundFile, LeavesToQpdfWhatOnlyItReadsRight) {
  test::TempDir dir;
  const auto sound = varied_file();
  test::write_file(dir / "sound.pdf", sound);
  ASSERT_EQ(run_command("qpdf --encrypt user owner 256 -- " + (dir / "sound.pdf").string() + " " +
                        (dir / "encrypted.pdf").string()).status, 0);
  const std::string as_text(sound.begin(), sound.end());
  auto changed = [&](const std::string& from, const std::string& to) {
    std::string damaged = as_text;
    const size_t at = damaged.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) damaged.replace(at, from.size(), to);
    return std::vector<uint8_t>(damaged.begin(), damaged.end());
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::optional<std::string> password;
  };
  const Case cases[] = {
      {"encrypted", test::read_file(dir / "encrypted.pdf"), "user"},
      {"an object under another generation", test::pdf_from_objects(test::kSparseObjects, "/Root 1 0 R"), {}},
      {"an object not where the cross-reference puts it", changed("5 0 obj", "5 0 ob "), {}},
      {"a stream longer than its /Length says", changed("(Sound) Tj ET", "(Sound!) Tj ET"), {}},
      {"no cross-reference", changed("startxref", "startxrex"), {}},
      {"a '#' in a name that escapes nothing", changed("/N#20ame", "/N#ame "), {}},
      {"a key written twice", changed("/Type /Font >>", "/Type /Font /Type /Font >>"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(read_straight_file(c.bytes));
    // qpdf, which the caller turns to, reads each.
    EXPECT_TRUE(read_pdf(c.bytes, c.password));
  }
}

TEST(SoundFile, StopsWhenCancelled) {
  const auto bytes = test::pdf_with_text_pages(200);
  std::atomic<bool> cancel{true};
  uint64_t reported = 0;
  const WorkProgress progress{[&](uint64_t done, uint64_t) { reported = done; }, &cancel};
  EXPECT_FALSE(read_straight_file(bytes, &progress));
  EXPECT_EQ(reported, 256u);
  cancel = false;
  auto read = read_straight_file(bytes, &progress);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->objects.size(), 403u);
}

// A file's objects stay in a model while the document is open (10,000
// pages: tens of thousands of dictionaries and arrays), so the reader
// leaves them no room to grow: a page's dictionary of five entries and its
// box of four numbers hold five and four, not the eight and four that
// growing one at a time leaves.
TEST(SoundFile, ObjectsReadFromAFileHoldNoRoomToGrow) {
  const std::string text =
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
      "/Contents 5 0 R /Annots [6 0 R 7 0 R 8 0 R 9 0 R 10 0 R] >>";
  size_t pos = 0;
  auto object = parse_file_object(std::vector<uint8_t>(text.begin(), text.end()), pos);
  ASSERT_TRUE(object && object->as_dict());
  const Dictionary& page = *object->as_dict();
  EXPECT_EQ(page.capacity(), page.size());
  EXPECT_EQ(page.size(), 6u);
  for (const char* key : {"MediaBox", "Annots"}) {
    const Array* array = page.get(key)->as_array();
    ASSERT_TRUE(array) << key;
    EXPECT_EQ(array->items.capacity(), array->items.size()) << key;
  }
  // Through qpdf's reading too.
  auto model = read_pdf(test::make_pdf_bytes({.pages = 3}), std::nullopt);
  ASSERT_TRUE(model);
  for (const auto& [id, held] : model->objects) {
    if (const Dictionary* dict = held.dict_or_stream_dict()) {
      EXPECT_EQ(dict->capacity(), dict->size()) << object_id_text(id);
    }
  }
}

// A long name table read whole: a key written twice keeps its first place
// and takes its last value, as in a short dictionary, and is told of (qpdf
// repairs such a file, and the straight read leaves it to qpdf).
TEST(SoundFile, ALongDictionaryKeepsAKeyWrittenTwiceOnce) {
  for (int keys : {4, 40, 400}) {
    SCOPED_TRACE(keys);
    std::string body = "<< ";
    for (int i = 0; i < keys; ++i) body += "/K" + std::to_string(i) + " " + std::to_string(i) + " ";
    body += "/K1 (again) /K1 (last) >>";
    const std::vector<uint8_t> text(body.begin(), body.end());
    size_t pos = 0;
    bool repeated = false;
    auto object = parse_file_object(text, pos, &repeated);
    ASSERT_TRUE(object && object->as_dict());
    EXPECT_TRUE(repeated);
    pos = 0;
    repeated = false;
    const std::string once = "<< /K0 0 /K1 1 /K2 << /K0 0 >> >>";
    ASSERT_TRUE(parse_file_object(std::vector<uint8_t>(once.begin(), once.end()), pos, &repeated));
    EXPECT_FALSE(repeated);
    const Dictionary& dict = *object->as_dict();
    EXPECT_EQ(dict.size(), size_t(keys));
    EXPECT_EQ(std::next(dict.begin())->first, "K1");
    EXPECT_EQ(dict.get("K1")->as_string()->bytes, "last");
    EXPECT_EQ(dict.get("K" + std::to_string(keys - 1))->as_integer(), keys - 1);
  }
}

}  // namespace
}  // namespace qv::model
