// The read-back a save runs without a model of what it wrote: it judges a
// file that reads as its cross-reference says (page count; references to
// objects the written model holds), and leaves every other file to the
// full check.

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "pdf/model/model_io.h"
#include "pdf/model/read_back.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv::model {
namespace {

// The two-page file with the cross-reference entry of its font (object 3)
// pointing one byte past it (`moved`) or free.
std::string with_font_entry(bool moved) {
  std::string text = test::to_text(test::pdf_with_text_pages(2));
  const size_t font_at = text.find("\n3 0 obj") + 1;
  char entry[21];
  std::snprintf(entry, sizeof entry, "%010zu 00000 n", font_at);
  const size_t at = text.find(entry, text.rfind("\nxref\n"));
  if (at == std::string::npos) return {};
  std::snprintf(entry, sizeof entry, "%010zu 00000 %c", moved ? font_at + 1 : font_at, moved ? 'n' : 'f');
  text.replace(at, 18, entry);
  return text;
}

TEST(ReadBack, JudgesWhatReadsAndLeavesTheRest) {
  const std::string good = test::to_text(test::pdf_with_text_pages(2));
  auto written = load_object_model(test::to_bytes(good), std::nullopt);
  ASSERT_TRUE(written);
  const std::string freed = with_font_entry(false);
  const std::string moved = with_font_entry(true);
  std::string nul_name = good;
  nul_name.replace(nul_name.find("/Type /Catalog"), 14, "/Type /Ca#00og");
  std::string unparsed = good;
  unparsed.replace(unparsed.find("/Helvetica >>"), 13, "/Helvetica ]]");
  std::string long_stream = good;  // a /Length past its "endstream"
  long_stream.replace(long_stream.find("/Length 3"), 9, "/Length 4");
  const struct {
    const char* what;
    std::string bytes;
    const ObjectModel* model;
    bool read;
    size_t pages;
    std::string fault;
  } cases[] = {
      {"a sound file", good, &*written, true, 2, ""},
      {"objects packed in a stream", test::to_text(test::pdf_packed_in_one_stream(250, false)), nullptr, true, 1, ""},
      {"a reference to nothing the model holds", freed, nullptr, true, 2, ""},
      {"a reference to an object the model holds", freed, &*written, true, 0,
       "it refers to object 3 0, which it does not hold"},
      {"an offset that misses its object", moved, &*written, false, 0, ""},
      {"an object that does not parse", unparsed, &*written, false, 0, ""},
      {"a stream longer than its data", long_stream, &*written, false, 0, ""},
      {"a name holding a NUL", nul_name, &*written, false, 0, ""},
      {"cut short", good.substr(0, good.size() - 40), &*written, false, 0, ""},
      {"no PDF", "%PDF-1.7\nnothing here\n", nullptr, false, 0, ""},
      {"no header", good.substr(1), nullptr, false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.bytes.empty());
    const ReadBack back = read_back_file(test::to_bytes(c.bytes), c.model);
    EXPECT_EQ(back.read, c.read);
    EXPECT_EQ(back.fault, c.fault);
    if (c.read && c.fault.empty()) {
      EXPECT_EQ(back.page_count, c.pages);
    }
  }
}

}  // namespace
}  // namespace qv::model
