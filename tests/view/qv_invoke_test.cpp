// Every reading command through qv-invoke on every real fixture: the answers
// have the shapes the front end reads.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "base/json.h"
#include "support/hostile_pdf.h"
#include "support/test_support.h"

namespace qv {
namespace {

// qv-invoke as a child process, talked to one line at a time.
class Invoke {
 public:
  // The child's input and output become stdio streams, which own the descriptors from here on:
  // closing a stream closes its descriptor.
  explicit Invoke(const std::filesystem::path& data_dir) {
    test::ChildProcess child = test::spawn_process({QV_INVOKE_PATH, "--data-dir", data_dir.string()});
    pid_ = child.pid;
    to_ = fdopen(child.in, "w");
    from_ = fdopen(child.out, "r");
  }
  // The input is closed first, since its end is what tells the child to finish; waitpid then
  // blocks until it has exited and reaps it. This also covers a test that returns early from an
  // ASSERT.
  ~Invoke() {
    if (to_) fclose(to_);
    if (from_) fclose(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  void send(const Json& request) {
    std::string line = dump_json(request) + "\n";
    fwrite(line.data(), 1, line.size(), to_);
    // Without the flush the request could stay in the stdio buffer, and a next() waiting for its
    // answer would block.
    fflush(to_);
  }
  // The next output line; null at the end of output.
  Json next() {
    std::string line;
    // An int, because EOF must stay distinct from the byte 0xFF.
    int c;
    while ((c = fgetc(from_)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    if (line.empty() && c == EOF) return nullptr;
    // A last line without a newline is still parsed. A line that is not JSON becomes null too,
    // which finish() takes as the end.
    return parse_json(line).value_or(Json(nullptr));
  }
  // Closes the input and reads every remaining line.
  std::vector<Json> finish() {
    fclose(to_);
    // Cleared so that the destructor does not close it a second time; send() cannot be used after
    // this.
    to_ = nullptr;
    std::vector<Json> lines;
    for (Json l = next(); !l.is_null(); l = next()) lines.push_back(std::move(l));
    return lines;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

TEST(QvInvoke, EveryReadingCommandOnEveryRealFixture) {
  // The table serves twice: it supplies the passwords and, further down, says which fixtures must
  // report themselves as encrypted.
  const std::map<std::string, std::string> passwords = {{"libreoffice-writer-password.pdf", "openpassword"},
                                                        {"Fpdf_SetProtection.pdf", "123"}};
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(test::real_fixture(""))) {
    if (entry.path().extension() == ".pdf") files.push_back(entry.path().filename().string());
  }
  // directory_iterator promises no order, so sorting keeps the sequence the same from run to run.
  std::sort(files.begin(), files.end());
  // Keeps the test from passing with next to nothing checked when the directory holds few
  // fixtures.
  ASSERT_GE(files.size(), 20u);
  test::TempDir data;
  for (const auto& name : files) {
    SCOPED_TRACE(name);
    Invoke run(data.path());
    Json open_args = {{"path", test::real_fixture(name).string()}};
    if (passwords.contains(name)) open_args["password"] = passwords.at(name);
    run.send({{"id", 0}, {"cmd", "pdf_open"}, {"args", open_args}});
    // Waited for by itself, because the later requests need the document id it carries.
    Json opened = run.next();
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    uint32_t doc = opened["ok"]["id"];
    Json page0 = {{"doc", doc}, {"page", 0}};
    // From here the requests go out without waiting for answers; the ids match them up again,
    // whatever order they come back in.
    run.send({{"id", 1}, {"cmd", "pdf_info"}, {"args", {{"doc", doc}}}});
    run.send({{"id", 2}, {"cmd", "pdf_outline"}, {"args", {{"doc", doc}}}});
    run.send({{"id", 3}, {"cmd", "pdf_links"}, {"args", page0}});
    run.send({{"id", 4}, {"cmd", "pdf_page_text"}, {"args", page0}});
    run.send({{"id", 5}, {"cmd", "pdf_page_plain_text"}, {"args", page0}});
    run.send({{"id", 6}, {"cmd", "pdf_render"}, {"args", {{"doc", doc}, {"page", 0}, {"scale", 0.5}, {"format", "png"}}}});
    run.send({{"id", 7},
              {"cmd", "pdf_render"},
              {"args", {{"doc", doc}, {"page", 0}, {"scale", 1.0}, {"tile", {0, 0, 2, 2}}, {"ticket", 9}}}});
    run.send({{"id", 8}, {"cmd", "pdf_search_start"}, {"args", {{"doc", doc}, {"query", "the"}}}, {"onEvent", true}});
    std::map<int, Json> answers;
    std::vector<Json> events;
    // Search events share the output with the answers, and the "event" key tells them apart.
    for (auto& line : run.finish()) {
      if (line.contains("event")) {
        events.push_back(line["event"]);
      } else {
        answers[line["id"].get<int>()] = line;
      }
    }
    ASSERT_EQ(answers.size(), 8u);
    const Json& info = answers[1]["ok"];
    std::vector<std::string> keys;
    for (auto& [k, v] : info.items()) keys.push_back(k);
    // Comparing whole vectors fixes the order of the keys as well as the set, so a new, missing or
    // moved key fails.
    EXPECT_EQ(keys, (std::vector<std::string>{"title", "author", "subject", "keywords", "creator", "producer", "created",
                                              "modified", "version", "pageCount", "fileSize", "path", "encrypted",
                                              "pageSize", "hasForm", "canPrint", "canCopy", "canModify"}));
    EXPECT_EQ(info["encrypted"], passwords.contains(name));
    EXPECT_TRUE(answers[2]["ok"].is_array());
    ASSERT_TRUE(answers[3]["ok"].is_array());
    for (const auto& l : answers[3]["ok"]) EXPECT_TRUE(l["uri"].is_string() || l["page"].is_number());
    EXPECT_EQ(answers[4]["ok"]["page"], 0);
    EXPECT_TRUE(answers[4]["ok"]["segments"].is_array());
    EXPECT_TRUE(answers[5]["ok"].is_string());
    EXPECT_GT(answers[6]["bytes"].get<uint64_t>(), 50u);
    // A tile of 2 × 2 pixels at 4 bytes each takes 16 bytes, which with the other 8 makes 24.
    EXPECT_EQ(answers[7]["bytes"], 8 + 2 * 2 * 4);
    EXPECT_EQ(answers[8]["ok"], 1);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["type"], "done");
    EXPECT_EQ(events[events.size() - 2]["type"], "progress");
    const Json& done = events.back();
    // A truncated search may stop before the last page, so only a complete one must report
    // progress equal to the page count.
    if (!done["truncated"].get<bool>()) {
      EXPECT_EQ(events[events.size() - 2]["done"], info["pageCount"]);
    }
  }
}

TEST(QvInvoke, ImageDeclaringHugeSamplesIsRefusedUnderTheSweepsAddressSpaceCap) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the cap allows";
#endif
  // The 8 GB address-space cap the peer sweep runs under (other readers
  // fail cleanly there): a decoder asked for 65535 × 65535 samples by a
  // kilobyte of JPEG 2000 would end the process. The page is refused, a
  // second document answers, and the process ends normally.
  test::TempDir dir;
  const std::filesystem::path huge = dir / "huge-jpx.pdf";
  const std::filesystem::path plain = dir / "plain.pdf";
  test::write_file(huge, test::huge_jpx_pdf());
  test::write_file(plain, test::self_drawing_form_pdf(1));
  auto request = [](int id, const char* cmd, const Json& args) {
    return dump_json({{"id", id}, {"cmd", cmd}, {"args", args}});
  };
  // All input is prepared before any answer is read, so the document ids 1 and 2 are assumed here
  // and confirmed by the checks below.
  const std::string input = request(1, "pdf_open", {{"path", huge.string()}}) + "\n" +
                            request(2, "pdf_open", {{"path", plain.string()}}) + "\n" +
                            request(3, "pdf_render", {{"doc", 1}, {"page", 0}, {"scale", 1.0}}) + "\n" +
                            request(4, "pdf_state", {{"doc", 2}}) + "\n" +
                            request(5, "pdf_render", {{"doc", 2}, {"page", 0}, {"scale", 1.0}}) + "\n";
  // prlimit sets the cap, in bytes, for the command it starts, so the test process keeps its own
  // limits.
  test::ProcessResult run = test::run_process(
      {"prlimit", "--as=8000000000", QV_INVOKE_PATH, "--sequential", "--data-dir", (dir / "data").string()}, input);
  EXPECT_EQ(run.status, 0) << run.out;
  std::map<int, Json> answers;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    Json answer = parse_json(line).value_or(Json(nullptr));
    if (answer.is_object() && answer.contains("id")) answers[answer["id"].get<int>()] = answer;
  }
  ASSERT_EQ(answers.size(), 5u) << run.out;
  EXPECT_EQ(answers[1]["ok"]["id"], 1);
  EXPECT_EQ(answers[2]["ok"]["id"], 2);
  EXPECT_EQ(answers[3]["error"]["code"], "PAGE_TOO_COMPLEX");
  // Document 2 answers both its state and a render after the refusal, which shows that the process
  // outlived it.
  EXPECT_EQ(answers[4]["ok"]["pageCount"], 1);
  EXPECT_GT(answers[5]["bytes"].get<uint64_t>(), 8u);
}

}  // namespace
}  // namespace qv
