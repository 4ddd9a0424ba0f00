/*
 * Covers error records, JSON writing and reading, page lists, PNG output and the life of a long
 * job. Most tests compare exact text or codes, so a change in wording or key order fails them. The
 * job test starts work through start_long_job and waits for the closing event on a channel before
 * it looks at the job's id and registration.
 */
#include <gtest/gtest.h>

#include <future>

#include "base/error.h"
#include "base/png_encode.h"
#include "pdf/engine/jobs.h"
#include "base/json.h"

namespace qv {
namespace {

TEST(ErrorRecord, JsonFormAndPlainText) {
  EXPECT_EQ(write_error_json(app_error("DOCUMENT_NOT_FOUND")).dump(),
            R"({"code":"DOCUMENT_NOT_FOUND","message":"DOCUMENT_NOT_FOUND"})");
  EXPECT_EQ(write_error_json(app_error("PDFIUM_ERROR", "")).dump(), R"({"code":"PDFIUM_ERROR","message":""})");
  EXPECT_EQ(app_error_from_io("READ_FAILED", std::error_code(2, std::system_category())).message,
            "No such file or directory (os error 2)");
}

TEST(JsonNumbers, SingleFloatsPrintShortestWithADecimalPoint) {
  EXPECT_EQ(write_size_pair(612, 792).dump(), "[612.0,792.0]");
  // Widened to double, 0.1f would print as 0.10000000149011612, so the digits must be chosen at
  // float precision.
  EXPECT_EQ(json_f32(0.1f).dump(), "0.1");
  EXPECT_EQ(json_f32(595.276f).dump(), "595.276");
  // JSON has no notation for infinity or NaN, so both become null.
  EXPECT_EQ(json_f32(std::numeric_limits<float>::infinity()).dump(), "null");
  EXPECT_EQ(json_f32(std::nanf("")).dump(), "null");
}

TEST(JsonReader, RefusesDuplicateKeysOnlyWhenAsked) {
  EXPECT_TRUE(parse_json(R"({"a":1,"a":2})"));
  EXPECT_FALSE(parse_json(R"({"a":1,"a":2})", DuplicateKeys::refused));
  EXPECT_FALSE(parse_json(R"({"x":{"a":1,"a":2}})", DuplicateKeys::refused));
  // Keys are compared within one object, so the same name at two depths is no repeat.
  EXPECT_TRUE(parse_json(R"({"a":{"a":1}})", DuplicateKeys::refused));
  // The later value takes the earlier one's place; a marked object says which key repeated.
  EXPECT_EQ(dump_json(*parse_json(R"({"a":1,"b":2,"a":3})")), R"({"a":3,"b":2})");
  auto marked = parse_json(R"({"x":{"a":1,"b":2,"a":3},"y":{"a":1}})", DuplicateKeys::marked);
  ASSERT_TRUE(marked);
  EXPECT_EQ(duplicate_key((*marked)["x"]), "a");
  EXPECT_EQ((*marked)["x"]["a"], 3);
  // The mark stays on the object that repeats a key; neither its sibling nor its parent carries
  // it.
  EXPECT_EQ(duplicate_key((*marked)["y"]), std::nullopt);
  EXPECT_EQ(duplicate_key(*marked), std::nullopt);
}

// Builds count numbered keys plus a closing one, which either repeats k0 with the value -1 or is
// the new key "end". The closing entry also takes up the trailing comma, so the object has count +
// 1 entries when nothing repeats.
std::string many_keys(size_t count, bool repeat_first) {
  std::string text = "{";
  for (size_t i = 0; i < count; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += repeat_first ? "\"k0\":-1}" : "\"end\":0}";
  return text;
}

// The repeat comes last, as far as possible from the first k0. Comparing every pair among 200,001
// keys would take about 20 billion steps, so a slow check shows up here as a stalled test.
TEST(JsonReader, LargeObjectsAreCheckedForRepeatedKeys) {
  auto clean = parse_json(many_keys(200'000, false), DuplicateKeys::refused);
  ASSERT_TRUE(clean) << clean.error();
  EXPECT_EQ(clean->size(), 200'001u);
  EXPECT_EQ((*clean)["k199999"], 199'999);
  auto repeated = parse_json(many_keys(200'000, true), DuplicateKeys::refused);
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error(), "duplicate field `k0`");
  auto marked = parse_json(many_keys(50'000, true), DuplicateKeys::marked);
  ASSERT_TRUE(marked);
  EXPECT_EQ(duplicate_key(*marked), "k0");
  EXPECT_EQ((*marked)["k0"], -1);
}

TEST(JsonReader, RefusesNestingPastTheLimitWithoutRunningOutOfStack) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth)));
  // One level too many tests the exact boundary; 100,000 levels test that the reader gives up
  // early instead of recursing to the end.
  for (size_t depth : {kMaxJsonDepth + 1, size_t{100'000}}) {
    auto deep = parse_json(nested(depth));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "nesting deeper than 512 levels");
  }
  EXPECT_FALSE(parse_json(std::string(100'000, '[')));
  std::string objects;
  for (int i = 0; i < 100'000; ++i) objects += "{\"a\":";
  // Objects count towards the same limit as arrays. The text is also never closed, yet the depth
  // error is the one reported because the limit is reached first.
  EXPECT_EQ(parse_json(objects).error(), "nesting deeper than 512 levels");
}

TEST(JsonReader, DamagedTextKeepsWhatStoodBeforeTheDamage) {
  struct Case {
    const char* text;
    const char* kept;
  };
  // A number that runs into the end of the text may have lost digits, so 12 and the first 3 are
  // dropped, while "3 " is ended by its space and stays. A cut string goes together with its key,
  // but an object already opened remains as {}. Text after a complete value sets the error and
  // leaves the value whole.
  for (const auto& c : std::initializer_list<Case>{
           {R"({"list":[{"a":1},{"b":"x"},{"c":12)", R"({"list":[{"a":1},{"b":"x"},{}]})"},
           {R"({"list":[1,2,3)", R"({"list":[1,2]})"},
           {R"({"list":[1,2,3 )", R"({"list":[1,2,3]})"},
           {R"({"a":"whole","b":"cut)", R"({"a":"whole"})"},
           {R"([1,2] x)", R"([1,2])"},
       }) {
    PartialJson read = parse_json_prefix(c.text);
    EXPECT_TRUE(read.error) << c.text;
    EXPECT_EQ(dump_json(read.value), c.kept) << c.text;
  }
  PartialJson clean = parse_json_prefix("[1]");
  EXPECT_FALSE(clean.error);
}

TEST(LongJobs, ResolvePageList) {
  using V = std::vector<uint32_t>;
  // A repeated page keeps its first position, and the order asked for is not sorted.
  EXPECT_EQ(resolve_page_list(V{2, 0, 2}, 3).value(), (V{2, 0}));
  EXPECT_EQ(resolve_page_list(std::nullopt, 3).value(), (V{0, 1, 2}));
  // An empty list means all pages, just like no list.
  EXPECT_EQ(resolve_page_list(V{}, 2).value(), (V{0, 1}));
  // Pages count from zero, so 3 is already past the end of a three-page document.
  EXPECT_EQ(resolve_page_list(V{3}, 3).error().code, "PAGE_OUT_OF_RANGE");
  EXPECT_EQ(resolve_page_list(std::nullopt, 0).error().code, "NO_PAGES");
}

// Only the code is replaced; the message passes through so the cause is still readable.
TEST(LongJobs, WriteOutputFileTurnsSaveFailedIntoWriteFailed) {
  auto r = write_output_file(std::unexpected(app_error("SAVE_FAILED", "disk full")));
  EXPECT_EQ(r.error().code, "WRITE_FAILED");
  EXPECT_EQ(r.error().message, "disk full");
  EXPECT_TRUE(write_output_file({}));
}

// Reads a big-endian 32-bit number, the byte order PNG uses. Nothing checks the range, so at + 3
// must lie inside b.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

TEST(LongJobs, EncodePngWritesThePhysicalSizeForADpi) {
  std::vector<uint8_t> px(2 * 2 * 4, 255);
  // Pixels per metre are dpi / 0.0254, rounded: 72 gives 2834.6, so 2835, and 300 gives 11811.02,
  // so 11811.
  for (auto [dpi, ppm] : {std::pair{72u, 2835u}, std::pair{300u, 11811u}}) {
    auto png = encode_png(2, 2, px, dpi).value();
    std::string s(png.begin(), png.end());
    auto at = s.find("pHYs");
    ASSERT_NE(at, std::string::npos);
    // The four letters of the chunk type come first, then four bytes each for x and y, then the
    // unit byte.
    EXPECT_EQ(be32(png, at + 4), ppm);
    EXPECT_EQ(be32(png, at + 8), ppm);
    EXPECT_EQ(png[at + 12], 1);  // unit: metre
  }
  auto plain = encode_png(2, 2, px, std::nullopt).value();
  EXPECT_EQ(std::string(plain.begin(), plain.end()).find("pHYs"), std::string::npos);
  // px holds 16 bytes, but 3 x 2 pixels of four bytes need 24.
  EXPECT_EQ(encode_png(3, 2, px, std::nullopt).error().code, "ENCODE_FAILED");
}

TEST(LongJobs, EventsAndTheEndOfJobProtocol) {
  EXPECT_EQ(job_event_json(JobProgress{2, 5}).dump(), R"({"type":"progress","done":2,"total":5})");
  EXPECT_EQ(job_event_json(JobFailed{"PAGE_OUT_OF_RANGE"}).dump(), R"({"type":"failed","code":"PAGE_OUT_OF_RANGE"})");
  EXPECT_EQ(job_event_json(JobCancelled{}).dump(), R"({"type":"cancelled"})");
  EXPECT_EQ(job_event_json(done_with_export(ExportResult{{"a.png"}, std::nullopt, 1})).dump(),
            R"({"type":"done","outputs":["a.png"],"state":null,"skipped":1})");

  // Pairs a way for the work to end with the event type it must produce. The CANCELLED code gets
  // its own event, other codes give "failed", and so does an exception, which must not escape the
  // job.
  struct Run {
    std::function<JobOutcome(JobContext&)> work;
    std::string last_type;
  };
  Run runs[] = {
      {[](JobContext&) -> JobOutcome { return done_with_result(Json{{"n", 1}}); }, "done"},
      {[](JobContext&) -> JobOutcome { return fail("CANCELLED"); }, "cancelled"},
      {[](JobContext&) -> JobOutcome { return fail("NO_PAGES"); }, "failed"},
      {[](JobContext&) -> JobOutcome { throw std::runtime_error("x"); }, "failed"},
  };
  auto engine = std::make_shared<EngineShared>();
  for (auto& run : runs) {
    // A promise accepts one value, so a second event on this channel would make set_value throw.
    std::promise<Json> last;
    uint64_t id_seen = 0;
    Channel ch{[&](const Json& e) {
      last.set_value(e);
      return true;
    }};
    auto id = start_long_job("pdf-test-job-long-name", engine, ch, [&, work = run.work](JobContext& jc) {
      id_seen = jc.id;
      // The flag is set in all four runs, yet the first still ends as "done": the outcome the work
      // returns decides the event, not the flag.
      EXPECT_TRUE(pdf_job_cancel(jc.id));  // registered while running; sets the flag
      EXPECT_TRUE(jc.cancelled());
      return work(jc);
    });
    ASSERT_TRUE(id);
    // Blocks until the closing event, which keeps the locals captured by reference alive while the
    // job uses them and makes id_seen ready to read.
    Json e = last.get_future().get();
    EXPECT_EQ(e["type"], run.last_type);
    EXPECT_FALSE(pdf_job_cancel(*id));  // removed before the final event
    EXPECT_EQ(id_seen, *id);
  }
  Json internal = Json::object();
}

TEST(LongJobs, IdsCountUpFromOne) {
  auto a = register_job();
  auto b = register_job();
  // Compared with the first id rather than a fixed number, since earlier jobs in the same process
  // may have used some.
  EXPECT_EQ(b.first, a.first + 1);
  // No job runs behind these ids, so the test has to remove them itself.
  remove_job(a.first);
  remove_job(b.first);
}

}  // namespace
}  // namespace qv
