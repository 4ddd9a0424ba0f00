/*
 * Runs the update_check command against a loopback HTTP server and compares what it answers, or
 * the text it is rejected with. A test points PDF_UPDATE_MANIFEST_URL at a path of that server,
 * runs the command through UpdaterHarness, then looks at latest_manifest in the harness's state,
 * holding its mutex. That stored manifest is the state the tests share with the command: a
 * successful check fills it, and a failed one must leave it as it was.
 */
#include <gtest/gtest.h>

#include "harness.h"
#include "loopback_server.h"
#include "app/commands/commands.h"

namespace qv {
namespace {

using test::UpdaterHarness;
using test::LoopbackServer;
using test::rejection;
using test::ScopedEnv;

// The digest of the nine bytes "installer", which agrees with the size 9 in the manifests built
// from it.
const std::string kSha = test::sha512_base64("installer");

TEST(UpdateCheck, AnswersTheStatusAndRemembersTheManifest) {
  LoopbackServer server;
  ScopedEnv env("PDF_UPDATE_MANIFEST_URL", server.url("/latest.json").c_str());
  struct Case {
    std::string version;
    bool available;
  };
  // The running version is 0.1.1. A leading v and blanks around the version are tolerated, a
  // missing third part is too (v0.2 is newer), and a suffix on the same numbers (0.1.1-hotfix)
  // does not count as newer.
  const Case cases[] = {
      {"0.1.1", false}, {"v0.1.1", false}, {"0.1.1-hotfix", false}, {"0.1.0", false},
      {"0.1.2", true},  {"v0.2", true},    {" v0.3.0 ", true},
  };
  for (const auto& c : cases) {
    // A fresh harness for each case, so a manifest remembered from the case before cannot satisfy
    // the checks below.
    UpdaterHarness h;
    server.on("/latest.json", test::reply(200, "OK", test::manifest_json(c.version, "https://x/S.exe", 9, kSha)));
    auto answer = h.run(update_check, "update_check");
    ASSERT_TRUE(answer.resolved) << rejection(answer);
    // Comparing the dumped text covers the whole object, so an extra or missing field fails too.
    // The latest field repeats the manifest's text unchanged: " v0.3.0 " keeps its blanks and its
    // v.
    EXPECT_EQ(answer.value.dump(), Json({{"current", "0.1.1"},
                                         {"latest", c.version},
                                         {"available", c.available},
                                         {"automatic", true},
                                         {"ready", false}})
                                       .dump())
        << c.version;
    // Declared after h, so it is released before the harness that owns the mutex is destroyed.
    std::lock_guard lock(h.state().latest_manifest.mutex);
    ASSERT_TRUE(h.state().latest_manifest.value);
    EXPECT_EQ(h.state().latest_manifest.value->version, c.version);  // stored whether newer or not
  }
}

TEST(UpdateCheck, AcceptsEveryManifestForm) {
  LoopbackServer server;
  ScopedEnv env("PDF_UPDATE_MANIFEST_URL", server.url("/m").c_str());
  // An object without debUrl, an object with a null debUrl and an unknown key, and a bare array
  // whose values stand in the order version, url, size, sha512, debUrl. The digest "h" passes
  // because a check does not judge its form.
  const std::string bodies[] = {
      R"({"version":"0.2.0","url":"https://x/S.exe","size":9,"sha512":"h"})",
      R"({"version":"0.2.0","url":"https://x/S.exe","size":9,"sha512":"h","debUrl":null,"extra":[1,2]})",
      R"( ["0.2.0","https://x/S.exe",9,"h","https://x/a.deb"] )",
  };
  for (const auto& body : bodies) {
    UpdaterHarness h;
    server.on("/m", test::reply(200, "OK", body));
    auto answer = h.run(update_check, "update_check");
    ASSERT_TRUE(answer.resolved) << body << ": " << rejection(answer);
    EXPECT_EQ(answer.value["latest"], "0.2.0");
  }
}

TEST(UpdateCheck, FailsWithTheCheckCodeAndTheReason) {
  LoopbackServer server;
  // The server's own reason is not quoted: the expected text has the standard "Not Found" for 404,
  // and a placeholder for 599, which has no standard name.
  server.on("/404", test::reply(404, "Gone Fishing", "nope"));
  server.on("/599", test::reply(599, "", ""));
  // 204 counts as success, so this one gets past the status check and fails only when the empty
  // body is parsed.
  server.on("/204", test::reply(204, "No Content", ""));
  server.on("/not-json", test::reply(200, "OK", "<html>"));
  server.on("/no-size", test::reply(200, "OK", R"({"version":"1","url":"u","sha512":"h"})"));
  server.on("/negative", test::reply(200, "OK", R"({"version":"1","url":"u","size":-1,"sha512":"h"})"));
  server.on("/fraction", test::reply(200, "OK", R"({"version":"1","url":"u","size":1.5,"sha512":"h"})"));
  server.on("/text-size", test::reply(200, "OK", R"({"version":"1","url":"u","size":"1","sha512":"h"})"));
  server.on("/duplicate", test::reply(200, "OK", R"({"version":"1","url":"u","size":1,"sha512":"h","size":2})"));
  server.on("/trailing", test::reply(200, "OK", R"({"version":"1","url":"u","size":1,"sha512":"h"} x)"));
  server.on("/cut", test::reply_cut_short(R"({"version":"1",)", 200));
  server.on("/slow-body", test::reply_then_stall(R"({"version")", 200));
  server.on("/silent", test::stall_before_head());
  server.on("/loop", test::redirect(302, "/loop"));
  // Ten bytes over the limit and sent in chunks, so no total length is announced before the body.
  server.on("/huge", test::reply_chunked(std::string(kMaxManifestBytes + 10, ' '), 65536));

  const std::string decode = "UPDATE_CHECK_FAILED: error decoding response body";
  struct Case {
    std::string address;
    std::string text;
    bool times_out = false;  // run with a short time limit
  };
  // The text tells how far a check got. Once a response head with a good status has arrived,
  // trouble with the body is a decoding error, so /slow-body and /silent differ although both time
  // out. Addresses refused before any request give a builder error, which names the address unless
  // it is empty; plain http is accepted for the loopback server but not for example.com.
  const std::vector<Case> cases = {
      {server.url("/404"), "UPDATE_CHECK_FAILED: manifest HTTP 404 Not Found"},
      {server.url("/599"), "UPDATE_CHECK_FAILED: manifest HTTP 599 <unknown status code>"},
      {server.url("/204"), decode},
      {server.url("/not-json"), decode},
      {server.url("/no-size"), decode},
      {server.url("/negative"), decode},
      {server.url("/fraction"), decode},
      {server.url("/text-size"), decode},
      {server.url("/duplicate"), decode},
      {server.url("/trailing"), decode},
      {server.url("/cut"), decode},
      {server.url("/slow-body"), decode, true},
      {server.url("/huge"), decode},
      {server.url("/silent"), "UPDATE_CHECK_FAILED: error sending request for url (" + server.url("/silent") + ")", true},
      {server.url("/loop"), "UPDATE_CHECK_FAILED: error following redirect for url (" + server.url("/loop") + ")"},
      {"", "UPDATE_CHECK_FAILED: builder error"},
      {"ftp://127.0.0.1/m.json", "UPDATE_CHECK_FAILED: builder error for url (ftp://127.0.0.1/m.json)"},
      {"http://example.com/m.json", "UPDATE_CHECK_FAILED: builder error for url (http://example.com/m.json)"},
  };
  for (const auto& c : cases) {
    UpdaterHarness h;
    // Set before the run, so the two stalled cases end after 800 ms and not after the ordinary
    // limit.
    if (c.times_out) h.state().timeouts.manifest = std::chrono::milliseconds(800);
    ScopedEnv env("PDF_UPDATE_MANIFEST_URL", c.address.c_str());
    auto answer = h.run(update_check, "update_check");
    ASSERT_FALSE(answer.resolved) << c.address;
    ASSERT_TRUE(answer.value.is_string());
    EXPECT_EQ(rejection(answer), c.text) << c.address;
    std::lock_guard lock(h.state().latest_manifest.mutex);
    EXPECT_FALSE(h.state().latest_manifest.value);
  }
  server.release();
}

// One harness serves both checks here, since the point is what the second leaves of the first
// one's result.
TEST(UpdateCheck, AFailedCheckKeepsTheEarlierManifest) {
  LoopbackServer server;
  UpdaterHarness h;
  server.on("/good", test::reply(200, "OK", test::manifest_json("0.3.0", "https://x/S.exe", 9, kSha)));
  server.on("/bad", test::reply(500, "Internal Server Error", ""));
  {
    ScopedEnv env("PDF_UPDATE_MANIFEST_URL", server.url("/good").c_str());
    ASSERT_TRUE(h.run(update_check, "update_check").resolved);
  }
  {
    ScopedEnv env("PDF_UPDATE_MANIFEST_URL", server.url("/bad").c_str());
    EXPECT_EQ(rejection(h.run(update_check, "update_check")), "UPDATE_CHECK_FAILED: manifest HTTP 500 Internal Server Error");
  }
  std::lock_guard lock(h.state().latest_manifest.mutex);
  ASSERT_TRUE(h.state().latest_manifest.value);
  EXPECT_EQ(h.state().latest_manifest.value->version, "0.3.0");
}

}  // namespace
}  // namespace qv
