#pragma once
// The fixture of the redaction command tests: one application for the whole
// test program (PDFium lives on its one engine thread), a scratch folder
// per test, and ways to look at documents through PDFium and the poppler
// and qpdf tools.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pdf/engine/context.h"
#include "pdf/text/page_text.h"
#include "pdf/view/rasterize.h"
#include "support/engine_probe.h"
#include "support/harness.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv::test {

using RedactHarness = SharedHarness;

class RedactCommandTest : public ::testing::Test {
 protected:
  Harness& h() { return RedactHarness::get(); }

  uint32_t open_bytes(const std::vector<uint8_t>& bytes, const std::string& password = "",
                      const std::string& name = "doc.pdf") {
    auto path = dir_ / name;
    write_file(path, bytes);
    return h().open(path, password);
  }
  Json ok(const std::string& cmd, Json args) {
    Answer a = h().call(cmd, std::move(args));
    EXPECT_TRUE(a.ok()) << cmd << ": " << a.value.dump();
    return a.value;
  }
  std::string code(const std::string& cmd, Json args) {
    Answer a = h().call(cmd, std::move(args));
    EXPECT_FALSE(a.ok()) << cmd << " answered " << a.value.dump();
    return a.code();
  }
  Json state(uint32_t doc) { return ok("pdf_state", {{"doc", doc}}); }

  // Starts a long job, checks that it answered a job id, and waits for its
  // final event; answers every event.
  std::vector<Json> run_job(const std::string& cmd, Json args) {
    auto record = h().start(cmd, std::move(args), true);
    Answer a = record->wait();
    EXPECT_TRUE(a.ok()) << cmd << ": " << a.value.dump();
    if (!a.ok()) return {};
    EXPECT_TRUE(a.value.is_number_unsigned()) << a.value.dump();
    return record->wait_events();
  }
  static const Json& final_event(const std::vector<Json>& events) {
    static const Json none;
    return events.empty() ? none : events.back();
  }

  // The page's text as PDFium reads it, as UTF-8.
  std::string pdfium_text(uint32_t doc, uint32_t page);
  // The page rendered at scale 1 (BGRA).
  BgraImage render(uint32_t doc, uint32_t page, float scale = 1.0f);
  // Saves the document under a new name and answers the path.
  std::filesystem::path save(uint32_t doc, const std::string& name = "saved.pdf");

  TempDir dir_;
};

// The pixel (x, y) of a BGRA image as (r, g, b).
std::array<int, 3> pixel_rgb(const BgraImage& image, int x, int y);

// pdftotext of a file (all pages, raw order).
std::string pdftotext(const std::filesystem::path& path);
// The file rewritten by qpdf --qdf with every stream uncompressed.
std::string qdf_text(const std::filesystem::path& path, const std::string& password = "");

}  // namespace qv::test
