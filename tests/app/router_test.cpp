/*
 * Checks how commands are looked up, how their arguments are read and how refusals are worded.
 * Most tests call commands in process through a harness and compare the whole answer, so a change
 * to any refusal text breaks them. Repeated keys are instead sent as raw JSON lines through
 * qv-invoke, because a parsed Json object holds one value per key and would lose the repeat before
 * the reader saw it. Those answers are matched to requests by id. Tests that refuse an edit or a
 * list change finish by reading the state back, to show that nothing ran.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "app/router.h"
#include "support/harness.h"
#include "support/pdf_builder.h"
#include "support/test_support.h"

namespace qv {
namespace {

// qv-invoke's answer lines, by the id of the request each answers.
std::map<int, Json> answers_by_id(const std::string& out) {
  std::map<int, Json> answers;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // With exceptions turned off, a line that is not JSON parses to a discarded value, which fails
    // is_object and is skipped like any other output without an id.
    Json j = Json::parse(line, nullptr, false);
    if (j.is_object() && j.contains("id")) answers[j["id"].get<int>()] = j;
  }
  return answers;
}

TEST(Router, UnknownAndWrongCaseNamesAreNotFound) {
  test::Harness h;
  // The names cover a change of case, names cut short by one letter, one with an extra suffix and
  // one wholly unknown, so a lookup that ignored case or matched prefixes would fail here.
  for (std::string name : {"PDF_OPEN", "pdf_ope", "app_inf", "pdf_render_cancel_all_jobs", "pdf_nothing"}) {
    auto a = h.call(name);
    EXPECT_EQ(a.kind, test::Answer::Kind::Rejected);
    EXPECT_EQ(a.value, Json("Command " + name + " not found"));
  }
}

TEST(Router, UnreadableArgumentsAreRejectedWithTheReaderText) {
  test::Harness h;
  struct Case {
    std::string cmd;
    Json args;
    std::string text;
  };
  // Each case breaks one rule of the reader: a missing key, a wrong type or a value out of range.
  // 4294967296 is one more than the largest u32, and 90.0 is refused for an i32 although it is a
  // whole number. In the tickets list the message quotes the offending element, -2, not the list.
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

// A number that is not finite once narrowed to f32, or larger than a PDF can
// hold, never reaches a document: the command's own code where it has one
// for the value, the reader's text otherwise.
TEST(Router, NumbersNoPdfCanHoldAreRefused) {
  test::TempDir dir;
  test::write_file(dir / "a.pdf", test::make_pdf());
  test::Harness h;
  const uint32_t doc = h.open(dir / "a.pdf");
  const std::string range = ", expected a finite number within \u00b114400000";
  struct Case {
    std::string cmd;
    Json args;
    Json answer;  // the error record's code, or the rejection text
  };
  // Two limits are exercised. 1e39 exceeds the largest f32, about 3.4e38, and becomes infinite
  // when narrowed, while 1e30 and 3e38 stay finite and fail only on magnitude. 14400001 is one
  // over the bound and still exact as an f32, since whole numbers up to 16777216 are, so rounding
  // cannot hide the excess. -2e7 tests the negative side.
  const Case cases[] = {
      {"pdf_pages_crop", {{"doc", doc}, {"pages", {0}}, {"margins", {{"top", 1e30}}}}, "INVALID_MARGINS"},
      {"pdf_pages_insert_blank", {{"doc", doc}, {"at", 0}, {"width", 3e38}, {"height", 100}}, "INVALID_PAGE_SIZE"},
      {"pdf_pages_resize", {{"doc", doc}, {"pages", {0}}, {"width", 100}, {"height", 14'400'001}}, "INVALID_PAGE_SIZE"},
      {"pdf_content_transform",
       {{"doc", doc}, {"page", 0}, {"index", 0}, {"rect", {{"x", 1e39}, {"y", 0}, {"w", 10}, {"h", 10}}}},
       "INVALID_RECT"},
      {"pdf_content_whiteout", {{"doc", doc}, {"page", 0}, {"rect", {0, 0, 3e38, 10}}}, "INVALID_RECT"},
      {"pdf_render", {{"doc", doc}, {"page", 0}, {"scale", 1e39}}, "INVALID_SCALE"},
      {"pdf_stamp_watermark",
       {{"doc", doc}, {"options", {{"text", "A"}, {"rotation", 1e39}}}},
       Json("invalid args `options` for command `pdf_stamp_watermark`: invalid value: floating point `1e+39`" + range)},
      {"pdf_stamp_text",
       {{"doc", doc}, {"options", {{"kind", "header"}, {"items", Json::array()}, {"margin", 1e30}}}},
       Json("invalid args `options` for command `pdf_stamp_text`: invalid value: floating point `1e+30`" + range)},
      {"pdf_content_add_text",
       {{"doc", doc}, {"page", 0}, {"spec", {{"text", "A"}, {"x", -2e7}, {"y", 0}, {"size", 12}}}},
       Json("invalid args `spec` for command `pdf_content_add_text`: invalid value: floating point `-20000000.0`" +
            range)},
  };
  for (const auto& c : cases) {
    auto a = h.call(c.cmd, c.args);
    EXPECT_EQ(a.kind, test::Answer::Kind::Rejected) << c.cmd;
    // A bare code in the table stands for a full error record whose code and message are both that
    // code; the reader's refusals are plain strings and are compared as they are. The prefix test
    // is case-sensitive, so codes such as INVALID_RECT do not match it.
    if (c.answer.is_string() && !c.answer.get<std::string>().starts_with("invalid args")) {
      EXPECT_EQ(a.value, Json({{"code", c.answer}, {"message", c.answer}})) << c.cmd;
    } else {
      EXPECT_EQ(a.value, c.answer) << c.cmd;
    }
  }
  // The document was never touched.
  EXPECT_EQ(h.call("pdf_state", {{"doc", doc}}).value["canUndo"], false);
}

// A record naming a key twice is refused however the call arrives, and so is
// a call naming one of its own keys twice; maps of free keys keep the later
// value.
TEST(Router, RecordsWithARepeatedKeyAreRefusedFromText) {
  test::TempDir dir;
  test::write_file(dir / "a.pdf", test::make_pdf());
  // Dumping the path as JSON adds the quotes and escapes any backslashes, so it can be spliced
  // into the raw request text below.
  const std::string doc_path = Json((dir / "a.pdf").string()).dump();
  // Request 1 opens the document that the later ones address as 1, so their order matters. Request
  // 5 gives doc as 7 and then 1: a reader keeping the later value would find an open document and
  // succeed, so only a real check for repeats gives the expected refusal.
  auto r = test::run_qv_invoke(
      {R"({"id":1,"cmd":"pdf_open","args":{"path":)" + doc_path + "}}",
       R"({"id":2,"cmd":"pdf_pages_crop","args":{"doc":1,"pages":[0],"margins":{"top":1,"top":2}}})",
       R"({"id":3,"cmd":"pdf_content_whiteout","args":{"doc":1,"page":0,"rect":{"x":1,"y":1,"w":5,"h":5,"x":2}}})",
       R"({"id":4,"cmd":"pdf_stamp_watermark","args":{"doc":1,"options":{"text":"A","opacity":0.5,"text":"B"}}})",
       R"({"id":5,"cmd":"pdf_state","args":{"doc":7,"doc":1}})",
       R"({"id":6,"cmd":"pdf_pages_rotate","args":{"doc":1,"pages":[0],"degrees":90,"degrees":180}})",
       R"({"id":7,"cmd":"pdf_search_start","args":{"doc":1,"query":"a","query":"b"},"onEvent":true})",
       R"({"id":8,"cmd":"pdf_state","args":{"doc":1}})"},
      {"--sequential", "--data-dir", (dir / "data").string()});
  // Refused requests are reported in their own answer lines and leave the exit status at 0.
  ASSERT_EQ(r.status, 0);
  std::map<int, Json> answers = answers_by_id(r.out);
  // For a repeat inside a record, the text names the argument holding the record and then the
  // inner field; for a repeated argument, as in answer 5, both names are the same. Indexing the
  // map with an id that got no answer yields null, so a lost line fails the comparison.
  EXPECT_EQ(answers[2]["error"], "invalid args `margins` for command `pdf_pages_crop`: duplicate field `top`");
  EXPECT_EQ(answers[3]["error"], "invalid args `rect` for command `pdf_content_whiteout`: duplicate field `x`");
  EXPECT_EQ(answers[4]["error"], "invalid args `options` for command `pdf_stamp_watermark`: duplicate field `text`");
  EXPECT_EQ(answers[5]["error"], "invalid args `doc` for command `pdf_state`: duplicate field `doc`");
  EXPECT_EQ(answers[6]["error"], "invalid args `degrees` for command `pdf_pages_rotate`: duplicate field `degrees`");
  EXPECT_EQ(answers[7]["error"], "invalid args `query` for command `pdf_search_start`: duplicate field `query`");
  // Nothing was rotated.
  EXPECT_EQ(answers[8]["ok"]["canUndo"], false);
}

// The request itself naming a key twice ("cmd", "args", "id") is refused as
// a repeated argument is, and nothing runs: which command was meant cannot
// be told.
TEST(Router, ARequestNamingOneOfItsKeysTwiceIsRefused) {
  test::TempDir dir;
  // Request 1 adds the entry that requests 2, 3 and 4 would remove if they ran with the later of
  // their repeated values, and request 6 reads the list afterwards. Requests 4 and 5 repeat a key
  // with an identical value, which is refused all the same.
  auto r = test::run_qv_invoke(
      {R"({"id":1,"cmd":"library_touch","args":{"path":"/a.pdf","name":"a.pdf","pageCount":1}})",
       R"({"id":2,"cmd":"library_recent","cmd":"library_clear_recent"})",
       R"({"id":3,"cmd":"library_forget","args":{"path":"/b.pdf"},"args":{"path":"/a.pdf"}})",
       R"({"id":4,"id":4,"cmd":"library_clear_recent"})",
       R"({"id":5,"cmd":"library_recent","onEvent":false,"onEvent":false})",
       R"({"id":6,"cmd":"library_recent"})"},
      {"--sequential", "--data-dir", (dir / "data").string()});
  ASSERT_EQ(r.status, 0);
  std::map<int, Json> answers = answers_by_id(r.out);
  const std::map<int, std::string> refused = {
      {2, "duplicate field `cmd`"}, {3, "duplicate field `args`"}, {4, "duplicate field `id`"}, {5, "duplicate field `onEvent`"}};
  for (const auto& [id, text] : refused) {
    // The whole record is compared, so an answer that also carried a result would fail. Request 4
    // is still answered under its id.
    EXPECT_EQ(answers[id], Json({{"id", id}, {"error", text}})) << id;
  }
  // Neither the list was cleared nor the entry forgotten.
  ASSERT_TRUE(answers[6]["ok"].is_array()) << r.out;
  // Stops here on an empty list, so the index below refers to a real entry.
  ASSERT_EQ(answers[6]["ok"].size(), 1u);
  EXPECT_EQ(answers[6]["ok"][0]["path"], "/a.pdf");
}

// Every subsystem is part of the build: its commands reach their bodies,
// which answer the call themselves rather than "not found" or an internal
// error.
TEST(Router, CommandsOfEverySubsystemReachTheirBodies) {
  test::Harness h;
  // No document is open in this harness and only doc is passed, so the calls may well fail; what
  // matters is the manner of failure, not success.
  for (const char* name : {"pdf_stamp_text", "pdf_ocr_info", "pdf_compare_overlay", "pdf_forms_list"}) {
    auto a = h.call(name, {{"doc", 1}});
    EXPECT_NE(a.value, Json(std::string("Command ") + name + " not found")) << name;
    EXPECT_NE(a.code(), "INTERNAL") << name;
  }
}

TEST(Router, CancellationCommandsAnswerAtOnce) {
  test::Harness h;
  // An empty ticket list is valid input and answers the number 0, and a job id that was never
  // started answers false instead of an error record.
  EXPECT_EQ(h.call("pdf_render_cancel", {{"tickets", Json::array()}}).value, Json(0));
  EXPECT_EQ(h.call("pdf_job_cancel", {{"job", 123456}}).value, Json(false));
}

}  // namespace
}  // namespace qv
