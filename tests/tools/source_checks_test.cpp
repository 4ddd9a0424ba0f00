// The checks CI runs over the source tree before anything compiles, run here
// on small trees written for each case.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace qv {
namespace {

std::string script(const std::string& name) { return std::string(QV_SOURCE_DIR) + "/scripts/" + name; }

// A tree of source files under a fresh folder: (path, text) pairs.
void write_tree(const test::TempDir& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [path, text] : files) {
    std::filesystem::create_directories((dir / path).parent_path());
    test::write_file(dir / path, text);
  }
}

// Every spelling of an include is read as the compiler finds the file, so a
// lower layer cannot reach a higher one by writing the path another way.
TEST(CheckLayers, EverySpellingOfAnIncludeIsChecked) {
  struct Case {
    std::string include;
    bool wrong;
  };
  const std::vector<Case> cases = {
      {"#include \"pdf/engine/commit.h\"", true},
      {"#include \"../engine/commit.h\"", true},
      {"#include <pdf/engine/commit.h>", true},
      {"#include \"pdf/model/../engine/commit.h\"", true},
      {"#include \"./../engine/commit.h\"", true},
      {"  #  include \"../../pdf/engine/commit.h\"", true},
      // Down the layers, beside the file, and outside the tree are fine.
      {"#include \"base/utf8.h\"", false},
      {"#include \"../../base/utf8.h\"", false},
      {"#include \"writer.h\"", false},
      {"#include <pdf/model/writer.h>", false},
      {"#include <string>", false},
      {"#include \"engine/commit.h\"", false},  // neither beside the file nor under the root: not ours
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    write_tree(dir, {{"pdf/engine/commit.h", ""},
                     {"pdf/model/writer.h", ""},
                     {"base/utf8.h", ""},
                     {"pdf/model/reader.cpp", "#include <vector>\n" + c.include + "\n"}});
    auto r = test::run_process({"python3", script("check-layers"), dir.path().string()}, {}, {.quiet_stderr = true});
    EXPECT_EQ(r.status, c.wrong ? 1 : 0) << c.include << "\n" << r.out;
    if (c.wrong) {
      EXPECT_NE(r.out.find("src/pdf/model/reader.cpp:2: pdf/model -> pdf/engine ("), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("pdf/engine/commit.h)"), std::string::npos) << r.out;
    }
  }
}

}  // namespace
}  // namespace qv
