// The end of a file: its last startxref, read through whatever damage
// other writers leave there, and the trailer's /Size put right after a
// complete save that claims objects it did not write.

#include <gtest/gtest.h>

#include <string>

#include "pdf/model/model_io.h"
#include "pdf/model/repair.h"
#include "support/mini_pdf.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv::model {
namespace {

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST(FileEnd, TheLastStartxrefIsFoundThroughDamage) {
  struct Case {
    const char* what;
    std::string tail;  // after "%PDF-1.7\n" and 40 bytes of objects
    std::optional<size_t> at;
    std::optional<uint64_t> offset;
  };
  const std::string junk(5000, 'j');
  const std::vector<Case> cases = {
      {"plain", "startxref\n9\n%%EOF\n", 49, 9},
      {"CR LF", "startxref\r\n123\r\n%%EOF\r\n", 49, 123},
      {"junk of any length after %%EOF", "startxref\n9\n%%EOF\n" + junk, 49, 9},
      {"tab, form feed and NUL before the number", "startxref\t\f" + std::string(1, '\0') + "77\n", 49, 77},
      {"the last of two", "startxref\n9\n%%EOF\nstartxref\n18\n%%EOF\n", 67, 18},
      {"no number", "startxref\n%%EOF\n", 49, std::nullopt},
      {"a number past 2^40", "startxref\n99999999999999\n%%EOF\n", 49, std::nullopt},
      {"no keyword", "%%EOF\n", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto file = bytes_of("%PDF-1.7\n" + std::string(40, 'o') + c.tail);
    const auto found = find_startxref(file);
    ASSERT_EQ(found.has_value(), c.at.has_value()) << c.what;
    if (found) {
      EXPECT_EQ(found->at, *c.at) << c.what;
    }
    EXPECT_EQ(found ? found->offset : std::nullopt, c.offset) << c.what;
    EXPECT_EQ(read_startxref(file), c.offset) << c.what;
  }
}

// A trailer that claims more objects than the table lists is put right, so
// that other readers find no missing object; anything else stays as it is.
TEST(FileEnd, TheTrailerSizeFollowsTheLastTable) {
  test::MiniPdf pdf;
  pdf.add_page({.content = test::text_line(72, 720, 12, "Size")});
  const std::vector<uint8_t> good = pdf.build();
  const std::string text(good.begin(), good.end());
  const size_t size_at = text.rfind("/Size ") + 6;
  const std::string size = text.substr(size_at, text.find(' ', size_at) - size_at);

  test::TempDir dir;
  auto qpdf_check = [&](const std::vector<uint8_t>& file) {
    test::write_file(dir / "f.pdf", file);
    return test::run_command("qpdf --check '" + (dir / "f.pdf").string() + "' 2>&1").output;
  };
  // PDFium's complete save can keep the /Size of a file whose streams held higher numbers.
  std::string claimed = text;
  claimed.replace(size_at, size.size(), "12");
  std::vector<uint8_t> file = bytes_of(claimed);
  EXPECT_NE(qpdf_check(file).find("WARNING"), std::string::npos);
  correct_trailer_size(file);
  EXPECT_EQ(std::string(file.begin(), file.end()), text);
  EXPECT_EQ(qpdf_check(file).find("WARNING"), std::string::npos) << qpdf_check(file);

  // Right already, or a file whose last section is not a table: unchanged.
  file = good;
  correct_trailer_size(file);
  EXPECT_EQ(file, good);
  std::string not_a_table = claimed;
  not_a_table.replace(not_a_table.rfind("xref\n0 "), 4, "XREF");
  file = bytes_of(not_a_table);
  correct_trailer_size(file);
  EXPECT_EQ(std::string(file.begin(), file.end()), not_a_table);
}

}  // namespace
}  // namespace qv::model
