// The conversion commands through qv-invoke, as a separate process, on a
// real document: exports of every kind, then a PDF made from the PNG pages.

#include <gtest/gtest.h>

#include <sstream>

#include "base/json.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv::test {
namespace {

// Runs one process for the whole list and returns its output lines in order. Calls with the same
// data folder share what the program keeps there.
std::vector<Json> invoke_lines(const std::vector<Json>& requests, const std::filesystem::path& data) {
  std::vector<std::string> lines;
  for (const auto& r : requests) lines.push_back(r.dump());
  auto run = run_qv_invoke(lines, {"--sequential", "--data-dir", data.string()});
  // A failed exit is noted but does not stop the test, so the lines received can still show which
  // request went wrong.
  EXPECT_EQ(run.status, 0);
  std::vector<Json> out;
  // Lines are parsed with exceptions off, so one that is not JSON becomes a discarded value. It is
  // not an object, and final_events passes over it.
  std::istringstream in(run.out);
  std::string line;
  while (std::getline(in, line)) out.push_back(Json::parse(line, nullptr, false));
  return out;
}

// The final event of each request id.
std::map<int, Json> final_events(const std::vector<Json>& lines) {
  std::map<int, Json> out;
  for (const auto& l : lines) {
    if (l.is_object() && l.contains("event") && l["event"].value("type", "") != "progress") {
      // A later event replaces an earlier one under the same id, so what remains is the last event
      // that is not progress.
      out[l["id"].get<int>()] = l["event"];
    }
  }
  return out;
}

TEST(QvInvokeConvert, ExportsThenImagesToPdf) {
  TempDir dir;
  auto source = real_fixture("reportlab-userguide.pdf").string();
  // The jobs name document 1, which the pdf_open request must have opened before they start. That
  // is why the requests run in sequence.
  auto job = [&](int id, Json options, const std::string& name) {
    return Json{{"id", id},
                {"cmd", "pdf_export_start"},
                {"args", {{"doc", 1}, {"options", std::move(options)}, {"path", (dir / name).string()}}},
                {"onEvent", true}};
  };
  auto lines = invoke_lines(
      {
          {{"id", 1}, {"cmd", "pdf_open"}, {"args", {{"path", source}}}},
          job(2, {{"kind", "docx"}, {"pages", {0, 1, 2}}}, "guide"),
          job(3, {{"kind", "md"}, {"pages", {2}}}, "guide"),
          job(4, {{"kind", "html"}, {"pages", {0}}}, "guide"),
          job(5, {{"kind", "txt"}, {"pages", {0, 1}}}, "guide"),
          job(6, {"png", 36, nullptr, {0, 1}}, "page.png"),
          job(7, {"jpg", 36, 50, {2}}, "page"),
          job(8, {"webp", 36, nullptr, {3}}, "page"),
      },
      dir / "data");
  auto finals = final_events(lines);
  // Indexing a missing id gives a null value, so a job that never finished fails here as well as
  // one that ended in an error.
  for (int id = 2; id <= 8; ++id) ASSERT_EQ(finals[id]["type"], "done") << id << finals[id].dump();
  // Two pages give numbered files that start at 001, though the pages are asked for as 0 and 1. A
  // single page keeps the plain name.
  EXPECT_EQ(finals[6]["outputs"], Json({(dir / "page-001.png").string(), (dir / "page-002.png").string()}));
  for (const char* name : {"guide.docx", "guide.md", "guide.html", "guide.txt", "page.jpg", "page.webp"}) {
    EXPECT_GT(std::filesystem::file_size(dir / name), 0u) << name;
  }
  auto listing = run_command("unzip -Z1 '" + (dir / "guide.docx").string() + "'");
  EXPECT_NE(listing.output.find("word/document.xml"), std::string::npos);
  auto txt = read_file(dir / "guide.txt");
  EXPECT_NE(std::string(txt.begin(), txt.end()).find("ReportLab"), std::string::npos);
  // A4 is about 595 by 842 points, and at 36 pixels to the inch that is half as many pixels.
  EXPECT_EQ(run_command("identify -format '%wx%h' '" + (dir / "page.webp").string() + "'").output, "298x421");

  // Needs the images of the first run, so it must come after the checks on them.
  auto made = invoke_lines({{{"id", 1},
                             {"cmd", "pdf_images_to_pdf_start"},
                             {"args",
                              {{"images", {(dir / "page-001.png").string(), (dir / "page.jpg").string()}},
                               {"path", (dir / "pages").string()},
                               {"pageSize", "image"}}},
                             {"onEvent", true}},
                            {{"id", 2}, {"cmd", "pdf_ocr_info"}}},
                           dir / "data");
  EXPECT_EQ(final_events(made)[1]["type"], "done");
  // The shell prints qpdf's exit status, which is then the whole output: 0 means no errors or
  // warnings.
  auto check = run_command("qpdf --check '" + (dir / "pages.pdf").string() + "' >/dev/null 2>&1; echo $?");
  EXPECT_EQ(check.output, "0\n");
  auto info = run_command("pdfinfo '" + (dir / "pages.pdf").string() + "'");
  EXPECT_NE(info.output.find("Pages:           2"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("Producer:        Quorvane PDF"), std::string::npos);
  // The page takes its size from the image at 96 pixels to the inch: 298 * 0.75 = 223.5 and 421 *
  // 0.75 = 315.75 points.
  EXPECT_NE(info.output.find("Page size:       223.5 x 315.75 pts"), std::string::npos) << info.output;
  bool info_answered = false;
  for (const auto& l : made) {
    // This request asked for no events, so its answer is a line with "ok" and not an event.
    if (l.value("id", 0) == 2 && l.contains("ok")) {
      info_answered = true;
      EXPECT_EQ(l["ok"]["engine"], "tesseract");
      EXPECT_EQ(l["ok"]["defaultLanguage"], "eng");
    }
  }
  // Without the flag the loop would pass when no answer came at all.
  EXPECT_TRUE(info_answered);
}

}  // namespace
}  // namespace qv::test
