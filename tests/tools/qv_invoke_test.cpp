/*
 * Runs qv-invoke as a separate process, writes JSON requests to its standard input, one per line,
 * and checks the JSON lines it prints. The first test matches answers to requests by id; the
 * second matches them by position, because its error answers carry no id. Each test keeps the
 * program's data in its own temporary folder.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "base/json.h"
#include "support/test_support.h"

namespace qv {
namespace {

// Answers by request id (the lines arrive in completion order).
std::map<int, Json> answers(const std::string& out) {
  std::map<int, Json> by_id;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    auto j = parse_json(line).value();
    // Event lines and lines without an integer id are left out; a second answer with the same id
    // would replace the first.
    if (j.contains("id") && j["id"].is_number_integer() && !j.contains("event")) by_id[j["id"].get<int>()] = j;
  }
  return by_id;
}

TEST(QvInvoke, DrivesTheRouterFromStandardInput) {
  test::TempDir dir;
  std::string pdf = test::real_fixture("pdflatex-4-pages.pdf").string();
  std::string out = (dir / "saved.pdf").string();
  auto r = test::run_qv_invoke(
      {
          R"({"id":1,"cmd":"pdf_open","args":{"path":")" + pdf + R"("}})",
      },
      {"--data-dir", (dir / "data").string()});
  ASSERT_EQ(r.status, 0);
  auto first = answers(r.out);
  ASSERT_EQ(first[1]["ok"]["pageCount"], 4);

  // A new process numbers its documents afresh, so the file opened by request 1 is the doc 1 named
  // below. The requests build on each other (undo needs the rotation, save needs the open
  // document), hence --sequential.
  r = test::run_qv_invoke(
      {
          R"({"id":1,"cmd":"pdf_open","args":{"path":")" + pdf + R"("}})",
          R"({"id":2,"cmd":"pdf_pages_rotate","args":{"doc":1,"pages":[0],"degrees":90}})",
          R"({"id":3,"cmd":"pdf_undo","args":{"doc":1}})",
          R"({"id":4,"cmd":"pdf_redo","args":{"doc":1}})",
          R"({"id":5,"cmd":"pdf_save_as","args":{"doc":1,"path":")" + out + R"("}})",
          R"({"id":6,"cmd":"pdf_close","args":{"doc":1}})",
          R"({"id":7,"cmd":"bookmarks_toggle","args":{"path":"/a.pdf","page":2}})",
          R"({"id":8,"cmd":"pdf_job_cancel","args":{"job":99}})",
          R"({"id":9,"cmd":"pdf_render_cancel","args":{"tickets":[1,2]}})",
          R"({"id":10,"cmd":"no_such_command"})",
      },
      {"--sequential", "--data-dir", (dir / "data").string()});
  ASSERT_EQ(r.status, 0) << r.out;
  auto a = answers(r.out);
  ASSERT_EQ(a.size(), 10u) << r.out;
  EXPECT_EQ(a[2]["ok"]["undoLabel"], "rotate_pages");
  // The redo is expected to report revision 4, after the open, the rotation and the undo.
  EXPECT_EQ(a[4]["ok"]["revision"], 4);
  EXPECT_EQ(a[5]["ok"]["name"], "saved.pdf");
  EXPECT_EQ(a[6]["ok"], true);
  EXPECT_EQ(a[7]["ok"], Json::array({2}));
  // This run started no job 99 and no render, so both cancels answer plainly that nothing was
  // cancelled, not with an error.
  EXPECT_EQ(a[8]["ok"], false);
  EXPECT_EQ(a[9]["ok"], 0);
  EXPECT_EQ(a[10]["error"], "Command no_such_command not found");
  EXPECT_TRUE(std::filesystem::exists(dir / "data" / "library.json"));
}

// A request line that is not JSON, or not an object, is answered with one
// plain sentence naming what is wrong, never the JSON library's own text.
TEST(QvInvoke, UnreadableRequestsAreAnsweredWithASentence) {
  test::TempDir dir;
  struct Case {
    std::string line;
    std::string error;
  };
  const Case cases[] = {
      {R"({"id":1,"cmd":"pdf_render","args":{"doc":1,"page":0,"scale":1e400}})",
       "The number 1e400 is too large to be read (near character 65)."},
      {R"({"id":2,"cmd":"pdf_render","args":{"doc":1,"page":0,"scale":NaN}})",
       "JSON has no NaN or infinite numbers; a number must be finite (near character 61)."},
      {R"({"id":3,"cmd":"pdf_render","args":{"scale":-Infinity}})",
       "JSON has no NaN or infinite numbers; a number must be finite (near character 45)."},
      {R"({"id":4,"cmd")", "The text ends before its JSON value is complete (near character 13)."},
      {R"({"id":5 "cmd":1})", "The text is not valid JSON (near character 13)."},
      {R"([1,2])", "The request is not a JSON object."},
  };
  std::vector<std::string> lines;
  for (const Case& c : cases) lines.push_back(c.line);
  // Without --sequential the answers could arrive in another order and be compared with the wrong
  // case.
  auto r = test::run_qv_invoke(lines, {"--sequential", "--data-dir", (dir / "data").string()});
  ASSERT_EQ(r.status, 0);
  std::istringstream out(r.out);
  std::vector<Json> answered;
  for (std::string line; std::getline(out, line);) answered.push_back(parse_json(line).value());
  // The loop below indexes cases by answer, so a differing count must stop the test here.
  ASSERT_EQ(answered.size(), std::size(cases)) << r.out;
  for (size_t i = 0; i < answered.size(); ++i) {
    // The whole object is compared: an answer holding anything besides the error, such as an id,
    // fails.
    EXPECT_EQ(answered[i], Json({{"error", cases[i].error}})) << cases[i].line;
  }
}

}  // namespace
}  // namespace qv
