// The form commands through qv-invoke on the real forms, the written file
// checked by qpdf and poppler.

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "base/json.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv::test {
namespace {

// Runs one document through open, fill, reset, undo, flatten and save as a single batch of
// requests, then checks the answers by id and the written file with outside tools. Each request
// builds on the state left by those before it, so their order matters.
TEST(FormsInvoke, FillFlattenAndSaveARealForm) {
  TempDir dir;
  const auto out = dir / "filled.pdf";
  std::vector<std::string> requests;
  auto request = [&](const std::string& cmd, Json args) {
    // The id is taken before the push, so ids start at 1 and follow call order: the second list is
    // 5, the flatten 8.
    requests.push_back(Json{{"id", requests.size() + 1}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
  };
  request("pdf_open", {{"path", real_fixture("pdflatex-forms.pdf")}});
  request("pdf_forms_list", {{"doc", 1}});
  request("pdf_forms_set", {{"doc", 1}, {"field", "15 0"}, {"input", {{"value", "Grace Hopper"}}}});
  request("pdf_forms_set", {{"doc", 1}, {"field", "16"}, {"input", {{"checked", true}}}});
  request("pdf_forms_list", {{"doc", 1}});
  request("pdf_forms_reset", {{"doc", 1}});
  // Takes back the reset, so the flatten works on the filled values; without it the name searched
  // for in the saved text would be gone.
  request("pdf_undo", {{"doc", 1}});
  request("pdf_forms_flatten", {{"doc", 1}, {"annotations", true}});
  request("pdf_save_as", {{"doc", 1}, {"path", out}});
  auto r = run_qv_invoke(requests, {"--sequential", "--data-dir", (dir / "data").string()});
  ASSERT_EQ(r.status, 0);
  std::map<size_t, Json> answers;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // With exceptions off, a line that is not JSON gives a discarded value, which is_object()
    // turns away.
    Json j = Json::parse(line, nullptr, false);
    if (j.is_object() && j.contains("id")) answers[j["id"].get<size_t>()] = j;
  }
  // operator[] makes a null entry for an id without an answer, and contains() is false on null, so
  // a missing reply fails here too.
  for (size_t i = 1; i <= requests.size(); ++i) ASSERT_TRUE(answers[i].contains("ok")) << answers[i].dump();
  const Json& filled = answers[5]["ok"];
  EXPECT_EQ(filled[0]["value"], "Grace Hopper");
  EXPECT_EQ(filled[1]["value"], "Yes");
  EXPECT_EQ(answers[8]["ok"]["undoLabel"], "flatten_all");

  auto check = run_command("qpdf --check '" + out.string() + "' 2>&1");
  EXPECT_EQ(check.status, 0) << check.output;
  auto text = run_command("pdftotext '" + out.string() + "' - 2>/dev/null");
  EXPECT_NE(text.output.find("Grace Hopper"), std::string::npos) << text.output;
  auto fields = run_command("qpdf --json --json-key=acroform '" + out.string() + "' 2>&1");
  // Matches an array whose first entry is an object, so an empty list passes.
  EXPECT_EQ(fields.output.find("\"fields\": [\n      {"), std::string::npos);  // no form left
}

}  // namespace
}  // namespace qv::test
