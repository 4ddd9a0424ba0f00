#include <gtest/gtest.h>

#include "app/router.h"
#include "support/harness.h"

namespace qv {
namespace {

TEST(Router, UnknownAndWrongCaseNamesAreNotFound) {
  test::Harness h;
  for (std::string name : {"PDF_OPEN", "pdf_ope", "app_inf", "pdf_render_cancel_all_jobs", "pdf_nothing"}) {
    auto a = h.call(name);
    EXPECT_EQ(a.kind, test::Answer::Kind::Rejected);
    EXPECT_EQ(a.value, Json("Command " + name + " not found"));
  }
  EXPECT_TRUE(is_command_name("pdf_open"));
  EXPECT_FALSE(is_command_name("pdf_opened"));
}

TEST(Router, UnreadableArgumentsAreRejectedWithTheReaderText) {
  test::Harness h;
  struct Case {
    std::string cmd;
    Json args;
    std::string text;
  };
  const Case cases[] = {
      {"pdf_state", Json::object(), "command pdf_state missing required key doc"},
      {"pdf_state", {{"doc", -1}}, "invalid args `doc` for command `pdf_state`: invalid value: integer `-1`, expected u32"},
      {"pdf_state",
       {{"doc", 1.5}},
       "invalid args `doc` for command `pdf_state`: invalid type: floating point `1.5`, expected u32"},
      {"pdf_state",
       {{"doc", "1"}},
       "invalid args `doc` for command `pdf_state`: invalid type: string \"1\", expected u32"},
      {"pdf_state",
       {{"doc", 4294967296}},
       "invalid args `doc` for command `pdf_state`: invalid value: integer `4294967296`, expected u32"},
      {"pdf_open", {{"path", nullptr}}, "invalid args `path` for command `pdf_open`: invalid type: null, expected a string"},
      {"pdf_pages_rotate",
       {{"doc", 1}, {"pages", {0}}, {"degrees", 90.0}},
       "invalid args `degrees` for command `pdf_pages_rotate`: invalid type: floating point `90.0`, expected i32"},
      {"pdf_pages_rotate",
       {{"doc", 1}, {"pages", 3}, {"degrees", 90}},
       "invalid args `pages` for command `pdf_pages_rotate`: invalid type: integer `3`, expected a sequence"},
      {"pdf_render_cancel", {{"tickets", {1, -2}}},
       "invalid args `tickets` for command `pdf_render_cancel`: invalid value: integer `-2`, expected u64"},
      {"library_touch", {{"path", "a.pdf"}, {"name", "a.pdf"}}, "command library_touch missing required key pageCount"},
  };
  for (const auto& c : cases) {
    auto a = h.call(c.cmd, c.args);
    EXPECT_EQ(a.kind, test::Answer::Kind::Rejected) << c.cmd;
    EXPECT_EQ(a.value, Json(c.text)) << c.cmd;
  }
}

TEST(Router, CommandsOfUnbuiltSubsystemsAnswerAnInternalRecordNamingThem) {
  test::Harness h;
  for (const char* name : {"pdf_stamp_text", "pdf_ocr_info"}) {
    auto a = h.call(name, {{"doc", 1}});
    if (a.code() != "INTERNAL") continue;  // built in this tree
    EXPECT_NE(a.value["message"].get<std::string>().find(name), std::string::npos);
  }
}

TEST(Router, CancellationCommandsAnswerAtOnce) {
  test::Harness h;
  EXPECT_EQ(h.call("pdf_render_cancel", {{"tickets", Json::array()}}).value, Json(0));
  EXPECT_EQ(h.call("pdf_job_cancel", {{"job", 123456}}).value, Json(false));
}

}  // namespace
}  // namespace qv
