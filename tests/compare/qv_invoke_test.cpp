// Compare, its overlay and report, and the security commands through
// qv-invoke, as a separate process, on real files.

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "base/json.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv {
namespace {

// Handles 1, 2 and 3 in the requests are the ones the three opens are expected to return, in that
// order. They are written down before any answer exists, so adding or moving an open means
// renumbering the requests after it.
TEST(QvInvokeCompare, RealFilesEndToEnd) {
  test::TempDir dir;
  const std::string a = test::real_fixture("pdflatex-4-pages.pdf").string();
  const std::string b = test::real_fixture("pdflatex-outline.pdf").string();
  const std::string locked = test::real_fixture("libreoffice-writer-password.pdf").string();
  const std::string report = (dir / "report.pdf").string();
  std::vector<std::string> requests = {
      Json{{"id", 1}, {"cmd", "pdf_open"}, {"args", {{"path", a}}}}.dump(),
      Json{{"id", 2}, {"cmd", "pdf_open"}, {"args", {{"path", b}}}}.dump(),
      Json{{"id", 3}, {"cmd", "pdf_compare_start"}, {"onEvent", true}, {"args", {{"a", 1}, {"b", 2}}}}.dump(),
      Json{{"id", 4},
           {"cmd", "pdf_compare_overlay"},
           {"args", {{"a", 1}, {"pageA", 0}, {"b", 2}, {"pageB", 0}, {"scale", 0.5}}}}
          .dump(),
      Json{{"id", 5}, {"cmd", "pdf_open"}, {"args", {{"path", locked}, {"password", "openpassword"}}}}.dump(),
      Json{{"id", 6}, {"cmd", "pdf_security_info"}, {"args", {{"doc", 3}}}}.dump(),
      Json{{"id", 7}, {"cmd", "pdf_security_apply"}, {"args", {{"doc", 3}, {"options", {{"openPassword", "new one"}}}}}}
          .dump(),
      Json{{"id", 8}, {"cmd", "pdf_security_info"}, {"args", {{"doc", 3}}}}.dump(),
  };
  // Later requests depend on earlier ones: the overlay needs both documents open, and request 8
  // must read the security state that request 7 left. That is why the run is sequential.
  auto first = test::run_qv_invoke(requests, {"--sequential", "--data-dir", (dir / "data").string()});
  ASSERT_EQ(first.status, 0);
  std::map<int, Json> answers;
  Json result;
  std::istringstream lines(first.out);
  std::string line;
  while (std::getline(lines, line)) {
    // With exceptions turned off, a line that is not JSON gives a discarded value. That is no
    // object, so the next check skips it.
    Json j = Json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("id")) continue;
    if (j.contains("event")) {
      // Events carry an id as well, so they are told apart by their "event" key before the line is
      // stored as an answer. Only the "done" event holds the compare result.
      if (j["event"].value("type", "") == "done") result = j["event"]["result"];
    } else {
      answers[j["id"].get<int>()] = j;
    }
  }
  ASSERT_TRUE(result.is_object()) << first.out;
  EXPECT_EQ(result["pagesA"], 4);
  EXPECT_EQ(result["pagesB"], 4);
  EXPECT_FALSE(result["changes"].empty());
  // A binary answer shows up as its byte count: the 8-byte header, then 4 bytes for each pixel of
  // a 298 by 421 grid at scale 0.5, which makes 501,840 bytes.
  EXPECT_EQ(answers[4]["bytes"], 8 + 298 * 421 * 4) << answers[4].dump();
  EXPECT_EQ(answers[6]["ok"]["method"], "128bit");
  EXPECT_EQ(answers[7]["ok"]["undoLabel"], "security");
  // Requests 6 and 8 ask the same question of the same handle, so the step from "128bit" to
  // "aes256" comes from the new password in request 7.
  EXPECT_EQ(answers[8]["ok"]["method"], "aes256");

  // The report of that result, in a second process.
  std::vector<std::string> report_requests = {
      Json{{"id", 1}, {"cmd", "pdf_open"}, {"args", {{"path", a}}}}.dump(),
      Json{{"id", 2}, {"cmd", "pdf_open"}, {"args", {{"path", b}}}}.dump(),
      Json{{"id", 3},
           {"cmd", "pdf_compare_report_start"},
           {"onEvent", true},
           {"args",
            {{"a", 1},
             {"b", 2},
             {"result", result},
             {"labels", Json::parse(R"(["Report", "A", "B", "Changes", "p{n}", {}, "a.pdf", "b.pdf"])")},
             {"path", report}}}}
          .dump(),
  };
  // Nothing stays open from the first process. The documents are opened again and get handles 1
  // and 2 anew, and the compare result travels as plain JSON.
  auto second = test::run_qv_invoke(report_requests, {"--sequential", "--data-dir", (dir / "data").string()});
  ASSERT_EQ(second.status, 0);
  EXPECT_NE(second.out.find(R"("type":"done")"), std::string::npos) << second.out;
  auto check = test::run_command("qpdf --check '" + report + "' 2>&1");
  EXPECT_EQ(check.status, 0) << check.output;
  auto text = test::run_command("pdftotext '" + report + "' - 2>/dev/null").output;
  EXPECT_NE(text.find("Report"), std::string::npos);
}

}  // namespace
}  // namespace qv
