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
  // Every case in a file of its own, in one tree and one run of the check
  // (each run costs seconds on a busy machine); the fine ones alone in a
  // second tree, which must pass.
  for (bool fine_only : {false, true}) {
    SCOPED_TRACE(fine_only ? "the fine includes alone" : "every include");
    test::TempDir dir;
    std::vector<std::pair<std::string, std::string>> files = {
        {"pdf/engine/commit.h", ""}, {"pdf/model/writer.h", ""}, {"base/utf8.h", ""}};
    size_t wrong = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
      if (fine_only && cases[i].wrong) continue;
      wrong += cases[i].wrong ? 1 : 0;
      files.emplace_back("pdf/model/reader" + std::to_string(i) + ".cpp", "#include <vector>\n" + cases[i].include + "\n");
    }
    write_tree(dir, files);
    auto r = test::run_process({"python3", script("check-layers"), dir.path().string()}, {}, {.quiet_stderr = true});
    EXPECT_EQ(r.status, wrong > 0 ? 1 : 0) << r.out;
    for (size_t i = 0; i < cases.size(); ++i) {
      if (fine_only && cases[i].wrong) continue;
      const std::string file = "src/pdf/model/reader" + std::to_string(i) + ".cpp:";
      const size_t at = r.out.find(file);
      const std::string line = at == std::string::npos ? "" : r.out.substr(at, r.out.find('\n', at) - at);
      if (cases[i].wrong) {
        EXPECT_TRUE(line.starts_with(file + "2: pdf/model -> pdf/engine (")) << cases[i].include << "\n" << r.out;
        EXPECT_TRUE(line.ends_with("pdf/engine/commit.h)")) << cases[i].include << "\n" << r.out;
      } else {
        EXPECT_EQ(line, "") << cases[i].include;
      }
    }
  }
}

// A function of src/ that nothing calls, or only a test, is named; one that
// the source, a tool or a benchmark calls, directly, by address, in a macro
// or in a table, is not.
TEST(CheckUnused, NamesEachFunctionNothingCalls) {
  test::TempDir dir;
  write_tree(dir, {
      {"src/base/text.h",
       "#pragma once\n"
       "namespace qv {\n"
       "// dead_in_comment() is named here only.\n"
       "int dead_in_comment(int x);\n"
       "int called(int x);\n"
       "inline int tested() { return 1; }\n"
       "const char* kName = \"dead_in_string()\";\n"
       "template <class T> std::vector<T> dead_template(T value);\n"
       "struct Box {\n"
       "  Box(int w);\n"
       "  int used_member() const { return w_; }\n"
       "  int dead_member() const;\n"
       " private:\n"
       "  int w_;\n"
       "};\n"
       "}  // namespace qv\n"},
      {"src/base/text.cpp",
       "#include \"base/text.h\"\n"
       "namespace qv {\n"
       "namespace {\n"
       "int by_address(int x) { return x; }\n"
       "int by_macro(int x) { return x; }\n"
       "int dead_static(int x) { return x * 2; }\n"
       "}  // namespace\n"
       "#define CALL_IT(x) by_macro(x)\n"
       "int dead_in_comment(int x) { return x; }\n"
       "int called(int x) { int (*f)(int) = by_address; return f(CALL_IT(x)); }\n"
       "Box::Box(int w) : w_(w) {}\n"
       "int Box::dead_member() const { return w_ + called(1); }\n"
       "template <class T> std::vector<T> dead_template(T value) { return {value}; }\n"
       "}  // namespace qv\n"
       "int main() { return qv::Box(2).used_member(); }\n"},
      {"tests/base/text_test.cpp", "#include \"base/text.h\"\nTEST(Text, One) { EXPECT_EQ(qv::tested(), 1); }\n"},
  });
  auto r = test::run_process({"python3", script("check-unused"), dir.path().string()}, {}, {.quiet_stderr = true});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "src/base/text.cpp:6: dead_static has no caller\n"
            "src/base/text.h:4: dead_in_comment has no caller\n"
            "src/base/text.h:6: tested has no caller\n"
            "src/base/text.h:8: dead_template has no caller\n"
            "src/base/text.h:12: dead_member has no caller\n");

  // Once a tool calls each, the tree passes.
  std::filesystem::create_directories(dir / "tools");
  test::write_file(dir / "tools/more.cpp",
                   std::string("void f() { dead_static(1); qv::Box(1).dead_member(); qv::dead_in_comment(2); "
                               "qv::dead_template(3); qv::tested(); }\n"));
  r = test::run_process({"python3", script("check-unused"), dir.path().string()}, {}, {.quiet_stderr = true});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace qv
