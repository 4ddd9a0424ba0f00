/*
 * Writes small PDFs from page descriptions and drives the application through named commands with
 * JSON arguments. content_pdf turns the pages into numbered object bodies; open_content stores the
 * file in the test's folder, opens it and returns the document number that later commands take.
 * Commands go through ok, which expects success and returns the value, or through code, which
 * expects a refusal and returns its error code. To check a failed edit, a test takes state first
 * and hands it to expect_restored afterwards.
 */
#pragma once
// The fixture of the content-editing tests: one application for the whole
// program, a scratch folder per test, pages written as plain content
// streams with a Helvetica font (/F1) and a 2 x 2 picture (/Im1).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/engine_probe.h"
#include "support/harness.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv::test {

using ContentHarness = SharedHarness;

// Tests fill this by position, as in {"", 90}, so the order of the fields matters. Width and
// height are those of the page before turning: with rotate 90 the default page is displayed 792
// wide and 612 high.
struct ContentPage {
  std::string content;
  int rotate = 0;
  float width = 612;
  float height = 792;
  std::string extra;  // more page dictionary entries
};

// Catalog 1, pages 2, Helvetica 3, picture 4, then page and content pairs.
inline std::vector<uint8_t> content_pdf(const std::vector<ContentPage>& pages) {
  std::vector<std::string> bodies;
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(5 + 2 * i) + " 0 R ";
  // The order of these pushes sets the object numbers used in the references. Page i is object 5 +
  // 2i and its content 6 + 2i, so two pages give the kids 5 and 7.
  bodies.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  bodies.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  bodies.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  // The length is passed because the data holds zero bytes, at which a plain C string would end: 2
  // x 2 pixels of 3 bytes make 12.
  const std::string pixels("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff", 12);
  bodies.push_back("<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                   "/Length 12 >>\nstream\n" + pixels + "\nendstream");
  for (size_t i = 0; i < pages.size(); ++i) {
    const ContentPage& p = pages[i];
    char box[96];
    std::snprintf(box, sizeof box, "[0 0 %g %g]", p.width, p.height);
    std::string dict = "<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(box) +
                       " /Resources << /Font << /F1 3 0 R >> /XObject << /Im1 4 0 R >> >> /Contents " +
                       std::to_string(6 + 2 * i) + " 0 R";
    if (p.rotate) dict += " /Rotate " + std::to_string(p.rotate);
    dict += p.extra + " >>";
    bodies.push_back(dict);
    bodies.push_back("<< /Length " + std::to_string(p.content.size()) + " >>\nstream\n" + p.content + "\nendstream");
  }
  return pdf_from_bodies(bodies);
}

// Content pieces.
inline std::string helv_text(const std::string& matrix, const std::string& text, const std::string& color = "0 0 0") {
  // The text goes in unescaped, so an unbalanced parenthesis or a backslash would change the
  // string. q and Q keep the colour from reaching the next piece.
  return "q " + color + " rg BT /F1 12 Tf " + matrix + " Tm (" + text + ") Tj ET Q\n";
}
// An image fills the unit square, so "200 0 0 100 100 500" draws it 200 wide and 100 high with its
// lower left corner at (100, 500).
inline std::string picture(const std::string& matrix) { return "q " + matrix + " cm /Im1 Do Q\n"; }
inline std::string path_line() { return "q 0 0 1 RG 10 10 m 100 100 l S Q\n"; }

class ContentTest : public ::testing::Test {
 protected:
  Harness& h() { return ContentHarness::get(); }
  uint32_t open_content(const std::vector<ContentPage>& pages, const std::string& name = "doc.pdf") {
    auto path = dir_ / name;
    write_file(path, content_pdf(pages));
    return h().open(path);
  }
  Json ok(const std::string& cmd, Json args) {
    Answer a = h().call(cmd, std::move(args));
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value;
    // after a failure the test goes on with whatever came back.
    EXPECT_TRUE(a.ok()) << cmd << ": " << a.value.dump();
    return a.value;
  }
  std::string code(const std::string& cmd, Json args) {
    Answer a = h().call(cmd, std::move(args));
    EXPECT_FALSE(a.ok()) << cmd << " answered " << a.value.dump();
    return a.code();
  }
  Json state(uint32_t doc) { return ok("pdf_state", {{"doc", doc}}); }
  Json objects(uint32_t doc, uint32_t page = 0) { return ok("pdf_content_objects", {{"doc", doc}, {"page", page}}); }
  // The listed entry with this index (null when not listed).
  Json object_at(uint32_t doc, uint32_t index, uint32_t page = 0) {
    for (const auto& o : objects(doc, page)) {
      // Compares the entry's own index, not its place in the list: objects that are not listed,
      // such as a whiteout, take up indexes too.
      if (o["index"] == index) return o;
    }
    return Json();
  }
  std::string page_text(uint32_t doc, uint32_t page = 0) {
    return ok("pdf_page_plain_text", {{"doc", doc}, {"page", page}}).get<std::string>();
  }
  std::filesystem::path save_copy(uint32_t doc, const std::string& name) {
    auto path = dir_ / name;
    ok("pdf_save_as", {{"doc", doc}, {"path", path.string()}});
    return path;
  }
  // A failure after the snapshot: the revision grew by one, the history did not.
  void expect_restored(const Json& before, uint32_t doc) {
    // The state passed in must be taken right before the failing command. A second failure needs a
    // fresh one, as the first has already raised the revision.
    Json after = state(doc);
    EXPECT_EQ(after["revision"], before["revision"].get<int>() + 1);
    EXPECT_EQ(after["canUndo"], before["canUndo"]);
    EXPECT_EQ(after["undoLabel"], before["undoLabel"]);
    EXPECT_EQ(after["dirty"], before["dirty"]);
  }
  TempDir dir_;
};

inline void expect_rect(const Json& rect, float x, float y, float w, float h, float tolerance = 0.05f) {
  EXPECT_NEAR(rect["x"].get<double>(), x, tolerance) << rect.dump();
  EXPECT_NEAR(rect["y"].get<double>(), y, tolerance) << rect.dump();
  EXPECT_NEAR(rect["w"].get<double>(), w, tolerance) << rect.dump();
  EXPECT_NEAR(rect["h"].get<double>(), h, tolerance) << rect.dump();
}

}  // namespace qv::test
