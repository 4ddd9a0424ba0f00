// The three commands end to end, through the router as qv-invoke drives it.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "harness.h"
#include "loopback_server.h"

namespace qv {
namespace {

// Parses one JSON value per line and skips empty lines. Output that is not JSON makes the parser
// throw, which fails the test.
std::vector<Json> lines_of(const std::string& out) {
  std::vector<Json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(Json::parse(line));
  }
  return lines;
}

TEST(UpdateCommandsThroughTheRouter, CheckDownloadAndInstall) {
  test::LoopbackServer server;
  test::TempDir dir;
  const std::string installer =
      "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$QV_TEST_RECORD.tmp\"\nmv \"$QV_TEST_RECORD.tmp\" \"$QV_TEST_RECORD\"\n";
  // The padding is one long shell comment, so the script still runs. At 65,536 bytes a chunk, the
  // 700,000 characters need 11 chunks.
  const std::string padded = installer + std::string(700'000, '#') + "\n";  // big enough for several events
  server.on("/dl/Quorvane-0.2.0.sh", test::reply_chunked(padded, 65'536));
  server.on("/latest.json", test::reply(200, "OK",
                                        test::manifest_json("0.2.0", server.url("/dl/Quorvane-0.2.0.sh"), padded.size(),
                                                            test::sha512_base64(padded))));
  const auto record = dir / "record.txt";
  test::ScopedEnv manifest("PDF_UPDATE_MANIFEST_URL", server.url("/latest.json").c_str());
  // Set before the run, because the program and the installer it starts inherit the environment.
  test::ScopedEnv record_env("QV_TEST_RECORD", record.c_str());

  // With --sequential a command is answered before the next one starts, which fixes the order of
  // the lines: the first check, the progress events, the download, the second check, then the
  // exit.
  auto result = test::run_qv_invoke(
      {
          R"({"id":1,"cmd":"update_check"})",
          R"({"id":2,"cmd":"update_download"})",
          R"({"id":3,"cmd":"update_check"})",
          R"({"id":4,"cmd":"update_install"})",
      },
      {"--sequential", "--data-dir", (dir / "data").string(), "--cache-dir", (dir / "cache").string()});
  EXPECT_EQ(result.status, 0);
  const auto lines = lines_of(result.out);
  ASSERT_GE(lines.size(), 5u) << result.out;

  EXPECT_EQ(lines.front().dump(),
            R"({"id":1,"ok":{"current":"0.1.1","latest":"0.2.0","available":true,"automatic":true,"ready":false}})");
  std::vector<uint64_t> received;
  // Starts behind the first answer. Progress lines carry "name" where answers carry "id", so the
  // loop stops with `at` on the answer to the download.
  size_t at = 1;
  for (; at < lines.size() && lines[at].contains("name"); ++at) {
    EXPECT_EQ(lines[at]["name"], "update-progress");
    EXPECT_EQ(lines[at]["event"]["total"], padded.size());
    received.push_back(lines[at]["event"]["received"].get<uint64_t>());
  }
  ASSERT_GE(received.size(), 2u);
  EXPECT_EQ(received.back(), padded.size());
  // Three more lines are read from here, so `at + 2` must still be a valid index.
  ASSERT_LT(at + 2, lines.size()) << result.out;
  EXPECT_EQ(lines[at++].dump(), R"({"id":2,"ok":null})");
  // The same check reported false before the download; the recorded installer makes it true.
  EXPECT_EQ(lines[at++]["ok"]["ready"], true);
  EXPECT_EQ(lines[at].dump(), R"({"exit":0})");  // the application ends once the installer runs

  // The installer is detached and may still be running after the program has ended, so its record
  // is awaited for up to ten seconds.
  for (int i = 0; i < 1000 && !std::filesystem::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(test::read_file(record).size(), std::string("/S\n/UPDATE\n/R\n").size());
  const auto bytes = test::read_file(record);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "/S\n/UPDATE\n/R\n");
  EXPECT_TRUE(std::filesystem::exists(dir / "cache" / "updates" / "Quorvane-0.2.0.sh"));
  // One request for each update_check. The download and the installation use the manifest
  // remembered from them.
  EXPECT_EQ(server.hits("/latest.json"), 2);
  EXPECT_EQ(server.hits("/dl/Quorvane-0.2.0.sh"), 1);
}

// No manifest is remembered after the failed check, so the download and the installation each look
// for one themselves and report the same check failure. A rejected command is an ordinary answer:
// the program still ends with status 0.
TEST(UpdateCommandsThroughTheRouter, FailuresArePlainTexts) {
  test::LoopbackServer server;
  test::TempDir dir;
  server.on("/latest.json", test::reply(404, "Not Found", ""));
  test::ScopedEnv manifest("PDF_UPDATE_MANIFEST_URL", server.url("/latest.json").c_str());
  auto result = test::run_qv_invoke(
      {R"({"id":1,"cmd":"update_check"})", R"({"id":2,"cmd":"update_download"})", R"({"id":3,"cmd":"update_install"})"},
      {"--sequential", "--data-dir", (dir / "data").string(), "--cache-dir", (dir / "cache").string()});
  EXPECT_EQ(result.status, 0);
  const auto lines = lines_of(result.out);
  ASSERT_EQ(lines.size(), 3u) << result.out;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i]["id"], i + 1);
    EXPECT_EQ(lines[i]["error"], "UPDATE_CHECK_FAILED: manifest HTTP 404 Not Found");
  }
}

}  // namespace
}  // namespace qv
