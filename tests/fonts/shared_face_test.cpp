// Edits that draw text with a face the document already holds, embedded by
// an earlier edit, grow that font instead of embedding another copy: one
// font per face across the pages (pdffonts), a file that grows by little
// more than the new glyphs, every earlier edit drawn the same pixel for
// pixel (pdftoppm), undo back to the smaller font, and qpdf --check clean.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "support/harness.h"
#include "support/mini_pdf.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv::test {
namespace {

::testing::Environment* const kSharedFaceHarness = ::testing::AddGlobalTestEnvironment(new SharedHarness);

struct SharedFaceCase {
  const char* name;
  std::vector<std::string> texts;  // one edit each, page by page
  size_t faces;                    // the faces the texts are drawn with, and the blank pages' Helvetica
};

const SharedFaceCase kSharedFaceCases[] = {
    {"tamil",
     {"\u0bb5\u0ba3\u0b95\u0bcd\u0b95\u0bae\u0bcd", "\u0ba4\u0bae\u0bbf\u0bb4\u0bcd", "\u0ba8\u0ba9\u0bcd\u0bb1\u0bbf",
      "\u0b95\u0bca\u0b9f\u0bc1", "\u0baa\u0bc2\u0ba9\u0bc8", "\u0bae\u0bb0\u0bae\u0bcd",
      "\u0b95\u0bcb\u0baf\u0bbf\u0bb2\u0bcd \u0b89\u0bb2\u0b95\u0bae\u0bcd"},
     2},
    // Latin words in each line: a second face, grown alongside.
    {"latin",
     {"Page \u0bb5\u0ba3\u0b95\u0bcd\u0b95\u0bae\u0bcd", "quick \u0ba4\u0bae\u0bbf\u0bb4\u0bcd",
      "brown \u0ba8\u0ba9\u0bcd\u0bb1\u0bbf", "fox \u0b95\u0bca\u0b9f\u0bc1", "jumps \u0baa\u0bc2\u0ba9\u0bc8",
      "over \u0bae\u0bb0\u0bae\u0bcd", "XYZ 2024 \u0b95\u0bcb\u0baf\u0bbf\u0bb2\u0bcd"},
     3},
};

constexpr int kSharedFaceDpi = 72;

uint32_t shared_face_blank(Harness& h, const std::filesystem::path& path, size_t pages) {
  MiniPdf blank;
  for (size_t i = 0; i < pages; ++i) {
    PageSpec spec;
    spec.width = 300;
    spec.height = 100;
    blank.add_page(spec);
  }
  write_file(path, blank.build());
  return h.open(path);
}

// pdffonts' entries: how many there are of each font name without its
// subset tag.
std::map<std::string, size_t> shared_face_fonts(const std::filesystem::path& pdf) {
  const auto listed = run_process({"pdffonts", pdf.string()});
  EXPECT_EQ(listed.status, 0);
  std::map<std::string, size_t> out;
  std::istringstream lines(listed.out);
  std::string line;
  for (size_t n = 0; std::getline(lines, line); ++n) {
    if (n < 2 || line.empty()) continue;  // the heading and its rule
    std::string name = line.substr(0, line.find(' '));
    if (const size_t plus = name.find('+'); plus != std::string::npos) name = name.substr(plus + 1);
    ++out[name];
  }
  return out;
}

void expect_shared_face_pixels(const GreyPage& a, const GreyPage& b) {
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  size_t differ = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) differ += a.pixels[i] != b.pixels[i];
  EXPECT_EQ(differ, 0u);
}

class SharedFace : public ::testing::TestWithParam<SharedFaceCase> {};

TEST_P(SharedFace, EditsGrowOneFontPerFace) {
  const SharedFaceCase& c = GetParam();
  Harness& h = SharedHarness::get();
  TempDir dir;
  const size_t edits = c.texts.size();
  const uint32_t doc = shared_face_blank(h, dir.path() / "blank.pdf", edits);
  std::vector<std::vector<GreyPage>> after;  // each step's pages
  std::vector<uintmax_t> sizes;
  for (size_t i = 0; i < edits; ++i) {
    SCOPED_TRACE(i);
    Answer added = h.call("pdf_content_add_text",
                          {{"doc", doc},
                           {"page", i},
                           {"spec", {{"x", 10}, {"y", 40}, {"text", c.texts[i]}, {"size", 20}, {"color", "#000000"}}}});
    ASSERT_TRUE(added.ok()) << added.value.dump();
    const auto saved = dir.path() / ("step" + std::to_string(i) + ".pdf");
    ASSERT_TRUE(h.call("pdf_save_as", {{"doc", doc}, {"path", saved.string()}}).ok());
    EXPECT_EQ(run_process({"qpdf", "--check", saved.string()}).status, 0);
    const auto names = shared_face_fonts(saved);
    std::string listed;
    for (const auto& [name, count] : names) listed += name + " ";
    EXPECT_EQ(names.size(), c.faces) << listed;
    for (const auto& [name, count] : names) EXPECT_EQ(count, 1u) << name;
    after.push_back(render_grey_pages(saved.string(), Renderer::poppler, kSharedFaceDpi));
    ASSERT_EQ(after.back().size(), edits);
    sizes.push_back(std::filesystem::file_size(saved));
  }

  // Every earlier edit draws as it did when it was made.
  for (size_t i = 0; i < edits; ++i) {
    for (size_t page = 0; page <= i; ++page) {
      SCOPED_TRACE(testing::Message() << "step " << i << " page " << page);
      expect_shared_face_pixels(after[i][page], after.back()[page]);
    }
  }
  // Six more edits, with more glyphs than the first, cost less than twice
  // what the first did: copies of the font would cost six times as much.
  const uintmax_t first = sizes.front() - std::filesystem::file_size(dir.path() / "blank.pdf");
  EXPECT_LT(sizes.back() - sizes.front(), 2 * first) << first;

  // Undo takes the last edit back, font and all.
  ASSERT_TRUE(h.call("pdf_undo", {{"doc", doc}}).ok());
  const auto undone = dir.path() / "undone.pdf";
  ASSERT_TRUE(h.call("pdf_save_as", {{"doc", doc}, {"path", undone.string()}}).ok());
  EXPECT_EQ(run_process({"qpdf", "--check", undone.string()}).status, 0);
  const auto pages = render_grey_pages(undone.string(), Renderer::poppler, kSharedFaceDpi);
  ASSERT_EQ(pages.size(), edits);
  for (size_t page = 0; page < edits; ++page) {
    SCOPED_TRACE(testing::Message() << "undone page " << page);
    expect_shared_face_pixels(after[edits - 2][page], pages[page]);
  }
  EXPECT_EQ(std::filesystem::file_size(undone), sizes[edits - 2]);
}

INSTANTIATE_TEST_SUITE_P(SharedFaces, SharedFace, ::testing::ValuesIn(kSharedFaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::test
