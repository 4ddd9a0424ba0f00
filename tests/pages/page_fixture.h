#pragma once
// The fixture of the page-command tests: one application per test suite,
// a scratch folder per test, and short ways to call and check commands.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/engine_probe.h"
#include "support/harness.h"
#include "support/page_builder.h"
#include "support/test_support.h"

namespace qv::test {

class PageCommandTest : public ::testing::Test {
 protected:
  Harness& h() { return SharedHarness::get(); }

  // Writes a generated PDF into the scratch folder.
  std::filesystem::path write_pdf(const std::string& name, const std::vector<TestPage>& pages,
                                  const std::vector<TestOutlineEntry>& outline = {}) {
    auto path = dir_ / name;
    write_file(path, make_pages_pdf(pages, outline));
    return path;
  }
  uint32_t open_pages(const std::vector<TestPage>& pages, const std::string& name = "doc.pdf") {
    return h().open(write_pdf(name, pages));
  }

  // A call that must succeed; its JSON answer.
  Json ok(const std::string& cmd, Json args) {
    Answer a = h().call(cmd, std::move(args));
    EXPECT_TRUE(a.ok()) << cmd << ": " << a.value.dump();
    return a.value;
  }
  // A call that must fail; its error code ("" for a plain-text rejection).
  std::string code(const std::string& cmd, Json args) {
    Answer a = h().call(cmd, std::move(args));
    EXPECT_FALSE(a.ok()) << cmd << " answered " << a.value.dump();
    return a.code();
  }
  Json state(uint32_t doc) { return ok("pdf_state", {{"doc", doc}}); }

  // Page widths of a state, rounded: the numbered pages are told apart by them.
  static std::vector<int> widths(const Json& state) {
    std::vector<int> out;
    for (const auto& size : state["pageSizes"]) out.push_back(static_cast<int>(size[0].get<double>() + 0.5));
    return out;
  }
  // Every entry in the folder, by name.
  std::vector<std::string> folder_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
};

}  // namespace qv::test
