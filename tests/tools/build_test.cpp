// The build's own switches: what a plain configuration gives a user.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv {
namespace {

std::string text_of(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh configuration is a release build: no test port in the window, no
// source folder compiled in. Turning the development build on brings both,
// and turning it off again takes both away.
TEST(BuildSwitches, TheDefaultIsAReleaseBuild) {
  test::TempDir dir;
  auto configure = [&](const std::string& options) {
    auto r = test::run_command("cmake -S '" + std::string(QV_SOURCE_DIR) + "' -B '" + (dir / "b").string() +
                               "' -G Ninja " + options + " >/dev/null 2>&1");
    EXPECT_EQ(r.status, 0) << options;
    return text_of(dir / "b" / "compile_commands.json");
  };
  struct Case {
    const char* options;
    bool dev;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"", false}, {"-DQV_DEV_BUILD=ON", true}, {"-DQV_DEV_BUILD=OFF", false}}) {
    const std::string commands = configure(c.options);
    EXPECT_EQ(commands.find("QV_TEST_PORT=1") != std::string::npos, c.dev) << c.options;
    EXPECT_EQ(commands.find("QV_BUILD_TIME_DIR") != std::string::npos, c.dev) << c.options;
  }
}

// A unity batch holds the files of one folder only (a feature folder under
// src/pdf, a top folder under src, with their subfolders), so that a new file
// can clash only with names of its own folder.
TEST(BuildSwitches, EachUnityBatchHoldsOneFolder) {
  test::TempDir dir;
  auto r = test::run_command("cmake -S '" + std::string(QV_SOURCE_DIR) + "' -B '" + (dir / "b").string() +
                             "' -G Ninja >/dev/null 2>&1");
  ASSERT_EQ(r.status, 0);
  int batches = 0;
  for (const char* target : {"qv_pdf", "qv_app"}) {
    const auto unity = dir / "b" / "CMakeFiles" / (std::string(target) + ".dir") / "Unity";
    ASSERT_TRUE(std::filesystem::is_directory(unity)) << unity;
    for (const auto& entry : std::filesystem::directory_iterator(unity)) {
      std::set<std::string> folders;
      std::istringstream lines(text_of(entry.path()));
      for (std::string line; std::getline(lines, line);) {
        const auto open = line.find("#include \"");
        if (open == std::string::npos) continue;
        const auto start = open + 10;
        const std::string file = line.substr(start, line.rfind('"') - start);
        // The folder under src/ (and under src/pdf/ for the engine's features).
        const auto rel = std::filesystem::path(file).lexically_relative(QV_SOURCE_DIR);
        auto part = rel.begin();
        std::string folder = (part++)->string() + "/" + (part++)->string();
        if (folder == "src/pdf" && std::next(part) != rel.end()) folder += "/" + part->string();
        folders.insert(folder);
      }
      ++batches;
      EXPECT_EQ(folders.size(), 1u) << entry.path().filename() << " mixes " << ::testing::PrintToString(folders);
    }
  }
  EXPECT_GT(batches, 10);
}

// libcurl is loaded by the updater when it first needs it: no program of the
// build may name it (or what it alone brings) among the libraries the dynamic
// loader maps before main, or every start-up pays for them again.
TEST(BuildLinkage, NoProgramNeedsLibcurlAtLoad) {
  std::vector<std::string> programs = {QV_INVOKE_PATH, std::filesystem::read_symlink("/proc/self/exe").string()};
#ifdef QV_APP_PATH
  programs.push_back(QV_APP_PATH);
#endif
  for (const auto& program : programs) {
    auto r = test::run_process({"readelf", "-d", "-W", program});
    ASSERT_EQ(r.status, 0) << program;
    int needed = 0;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("(NEEDED)") == std::string::npos) continue;
      ++needed;
      for (const char* library : {"libcurl", "libssl", "libnghttp2"})
        EXPECT_EQ(line.find(library), std::string::npos) << program << ": " << line;
    }
    EXPECT_GT(needed, 0) << program;  // the section was read
  }
}

}  // namespace
}  // namespace qv
