// The build's own switches: what a plain configuration gives a user.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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

}  // namespace
}  // namespace qv
