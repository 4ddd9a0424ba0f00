/*
 * Tests the installer download at two levels: the functions that name, fetch and verify a file,
 * and the update_download command built around them. The function tests give download_release a
 * manifest, a loopback server and a temporary cache folder, then compare the error text, the
 * progress events and the files left behind. The command tests go through UpdaterHarness and also
 * check the state it shares with update_check: the remembered manifest, the record of the
 * downloaded release and the downloading flag.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>

#include <algorithm>

#include "harness.h"
#include "loopback_server.h"
#include "app/commands/commands.h"
#include "updater/download.h"

namespace qv {
namespace {

using test::UpdaterHarness;
using test::LoopbackServer;
using test::rejection;
using test::ScopedEnv;

// A repeatable pattern that starts 17, 148, 28 and repeats after 251 bytes. As 251 does not divide
// the chunk sizes used here, a piece that is lost or written in the wrong place changes the
// content and not just the length.
std::string bytes_of(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + 17) % 251);
  return out;
}

// Size and digest are taken from body, which need not be what the server sends at url; the
// mismatch cases pass a different body on purpose.
Manifest manifest_for(const std::string& url, const std::string& body) {
  return Manifest{"0.2.0", url, body.size(), test::sha512_base64(body), std::nullopt};
}

// A temporary cache folder together with the record of progress made while downloading into it.
struct Download {
  test::TempDir dir;
  std::vector<std::pair<uint64_t, uint64_t>> events;
  std::chrono::milliseconds stall{10'000};
  // The stall limit is copied here, so a test must change it before calling this. The progress
  // callback holds a pointer to this object, which therefore has to stay in place for as long as
  // the options are in use.
  DownloadOptions options() {
    DownloadOptions o;
    o.cache_dir = dir.path() / "ai.quorvane.pdf";
    o.connect = std::chrono::milliseconds(10'000);
    o.stall = stall;
    o.progress = [this](uint64_t received, uint64_t total) { events.emplace_back(received, total); };
    return o;
  }
  std::filesystem::path folder() const { return dir.path() / "ai.quorvane.pdf" / "updates"; }
  // The error code keeps a missing folder from throwing, so an empty list means either no files or
  // no folder. The order of the names is whatever the file system gives.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder(), ec)) names.push_back(e.path().filename());
    return names;
  }
};

TEST(InstallerFileName, TakesTheLastSegmentVerbatim) {
  struct Case {
    std::string url;
    std::optional<std::string> name;  // none: "Bad update URL"
  };
  const std::vector<Case> cases = {
      {"https://h/dl/Setup-0.2.0.exe?sig=abc#top", "Setup-0.2.0.exe"},
      {"https://h/dl/Setup%20Full.exe", "Setup%20Full.exe"},
      {"https://h/a#frag/x", "a"},
      {"Setup.exe", "Setup.exe"},
      {"https://h/dl/", std::nullopt},
      {"https://h/dl/..", std::nullopt},
      {"https://h/dl/.", std::nullopt},
      {"https://h/dl/a:b.exe", std::nullopt},
      {"https://h/dl/a\\b.exe", std::nullopt},
      {"https://h/dl/?x=1", std::nullopt},
      {"https://h/dl/a\tb.exe", std::nullopt},
      {"https://h/dl/a\x7F.exe", std::nullopt},
      {std::string("https://h/dl/a\0b.exe", 20), std::nullopt},
      {"https://h/" + std::string(255, 'n'), std::string(255, 'n')},  // the longest name allowed
      {"https://h/" + std::string(256, 'n'), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto name = installer_file_name(c.url);
    if (c.name) {
      ASSERT_TRUE(name) << c.url;
      EXPECT_EQ(*name, *c.name);
    } else {
      ASSERT_FALSE(name) << c.url;
      EXPECT_EQ(update_failure_text(name.error()), "Bad update URL");
    }
  }
}

TEST(DownloadFolder, IsTheCacheFolderPlusUpdatesAndNeverRelative) {
  EXPECT_EQ(*download_folder(std::filesystem::path("/home/u/.cache/ai.quorvane.pdf")),
            std::filesystem::path("/home/u/.cache/ai.quorvane.pdf/updates"));
  // Neither an absent nor a relative cache folder falls back to the working directory; both give
  // the same text.
  EXPECT_EQ(update_failure_text(download_folder(std::nullopt).error()), "unknown path");
  EXPECT_EQ(update_failure_text(download_folder(std::filesystem::path("cache/ai.quorvane.pdf")).error()), "unknown path");
}

TEST(DownloadRelease, WritesAndVerifiesTheInstallerWithProgress) {
  LoopbackServer server;
  const std::string body = bytes_of(1'000'000);
  // Chunked, so the response announces no length and the total in the progress events has to come
  // from the manifest.
  server.on("/dl/Setup-0.2.0.exe", test::reply_chunked(body, 65'536));
  Download d;
  std::filesystem::create_directories(d.folder());
  test::write_file(d.folder() / "old.exe", std::string("stale"));

  auto path = download_release(manifest_for(server.url("/dl/Setup-0.2.0.exe?sig=1"), body), d.options());
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, d.folder() / "Setup-0.2.0.exe");
  EXPECT_EQ(d.files(), std::vector<std::string>{"Setup-0.2.0.exe"});  // the earlier download is gone
  const auto written = test::read_file(*path);
  // Compared inside EXPECT_TRUE so that a failure does not print a million bytes.
  EXPECT_TRUE(std::string(written.begin(), written.end()) == body);

  // One event per 256 KiB at least, the last one complete; all against the manifest's size.
  ASSERT_FALSE(d.events.empty());
  // With a step of 262,144 bytes, 1,000,000 bytes hold three full steps, and the final event makes
  // four at most.
  ASSERT_LE(d.events.size(), 4u);
  uint64_t previous = 0;
  for (size_t i = 0; i < d.events.size(); ++i) {
    EXPECT_EQ(d.events[i].second, 1'000'000u);
    // The last event is exempt: it marks completion and may follow the one before by less than a
    // step.
    if (i + 1 < d.events.size()) {
      EXPECT_GE(d.events[i].first - previous, kProgressStep);
    }
    previous = d.events[i].first;
  }
  EXPECT_EQ(d.events.back().first, 1'000'000u);
}

// With no bytes received there is no progress event, not even a final one of 0 out of 0, yet the
// file is created and passes verification.
TEST(DownloadRelease, AnEmptyInstallerNeedsNoPiece) {
  LoopbackServer server;
  server.on("/Empty.exe", test::reply(200, "OK", ""));
  Download d;
  auto path = download_release(manifest_for(server.url("/Empty.exe"), ""), d.options());
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_TRUE(d.events.empty());
  EXPECT_EQ(std::filesystem::file_size(*path), 0u);
}

TEST(DownloadRelease, RefusesWhatDoesNotMatchTheRelease) {
  LoopbackServer server;
  const std::string body = bytes_of(300'000);
  server.on("/S.exe", test::reply(200, "OK", body));
  const std::string verify = "UPDATE_VERIFY_FAILED: The downloaded file did not match the release";

  struct Case {
    const char* what;
    Manifest manifest;
  };
  // The server sends 300,000 bytes in each case; this manifest claims 299,999 and the next one
  // 300,001, each with the digest of its own altered body.
  Manifest shorter = manifest_for(server.url("/S.exe"), body.substr(0, body.size() - 1));
  Manifest longer = manifest_for(server.url("/S.exe"), body + "x");
  Manifest wrong = manifest_for(server.url("/S.exe"), body);
  wrong.sha512 = test::sha512_base64("something else");
  Manifest unpadded = manifest_for(server.url("/S.exe"), body);
  // A SHA-512 digest in base64 is 88 characters ending in "==". Erasing from the first "=" leaves
  // the same digest value in 86 characters, which must still be refused: the text has to match
  // exactly.
  unpadded.sha512.erase(unpadded.sha512.find('='));
  Manifest lower = manifest_for(server.url("/S.exe"), body);
  std::transform(lower.sha512.begin(), lower.sha512.end(), lower.sha512.begin(), ::tolower);
  Manifest hex = manifest_for(server.url("/S.exe"), body);
  // 128 characters is the length of a SHA-512 digest written in hexadecimal.
  hex.sha512 = std::string(128, 'a');
  const Case cases[] = {
      {"served body longer than size", shorter}, {"served body shorter than size", longer}, {"another digest", wrong},
      {"digest without padding", unpadded},      {"digest in other letter case", lower},    {"hexadecimal digest", hex},
  };
  for (const auto& c : cases) {
    Download d;
    auto path = download_release(c.manifest, d.options());
    ASSERT_FALSE(path) << c.what;
    EXPECT_EQ(update_failure_text(path.error()), verify) << c.what;
    EXPECT_TRUE(d.files().empty()) << c.what;  // the file is deleted
    // This holds for the body that is too long as well: bytes past the manifest's size are not
    // reported.
    for (const auto& e : d.events) EXPECT_LE(e.first, c.manifest.size) << c.what;
    // True only for the 300,001-byte manifest. An event with both numbers equal would tell a
    // listener that the download had finished.
    if (c.manifest.size > body.size()) {
      // A body that falls short never reports completion.
      for (const auto& e : d.events) EXPECT_NE(e.first, e.second) << c.what;
    }
  }
}

TEST(DownloadRelease, ReportsTransferFailures) {
  LoopbackServer server;
  const std::string body = bytes_of(1000);
  server.on("/missing.exe", test::reply(404, "Not Found", "no"));
  // Unlike the manifest check, a download quotes the server's own reason, here "Slow Down"; only
  // an empty one, as in the next reply, is replaced by the standard name.
  server.on("/busy.exe", test::reply(503, "Slow Down", "busy"));
  server.on("/bare.exe", test::reply(500, "", ""));
  // 400 bytes of an announced 1000. The next reply sends the same bytes but keeps the connection
  // open, so there the stall limit has to end the transfer.
  server.on("/cut.exe", test::reply_cut_short(body.substr(0, 400), body.size()));
  server.on("/stall.exe", test::reply_then_stall(body.substr(0, 400), body.size()));
  server.on("/silent.exe", test::stall_before_head());
  server.on("/loop.exe", test::redirect(302, "/loop.exe"));
  // The address rules apply to redirect targets too: plain http to example.com is refused on the
  // way, and the error names the first address, not the target.
  server.on("/away.exe", test::redirect(302, "http://example.com/S.exe"));

  struct Case {
    std::string url;
    std::string text;
    std::vector<std::string> left;  // what stays in the download folder
  };
  const std::string decode = "UPDATE_DOWNLOAD_FAILED: error decoding response body";
  const std::vector<Case> cases = {
      {server.url("/missing.exe"),
       "UPDATE_DOWNLOAD_FAILED: HTTP status client error (404 Not Found) for url (" + server.url("/missing.exe") + ")",
       {}},
      {server.url("/busy.exe"),
       "UPDATE_DOWNLOAD_FAILED: HTTP status server error (503 Slow Down) for url (" + server.url("/busy.exe") + ")",
       {}},
      {server.url("/bare.exe"),
       "UPDATE_DOWNLOAD_FAILED: HTTP status server error (500 Internal Server Error) for url (" + server.url("/bare.exe") + ")",
       {}},
      {server.url("/cut.exe"), decode, {}},  // a transfer that breaks off leaves nothing behind
      {server.url("/stall.exe"), decode, {}},
      {server.url("/silent.exe"),
       "UPDATE_DOWNLOAD_FAILED: error sending request for url (" + server.url("/silent.exe") + ")",
       {}},
      {server.url("/loop.exe"),
       "UPDATE_DOWNLOAD_FAILED: error following redirect for url (" + server.url("/loop.exe") + ")",
       {}},
      {server.url("/away.exe"),
       "UPDATE_DOWNLOAD_FAILED: error following redirect for url (" + server.url("/away.exe") + ")",
       {}},
      {"Setup.exe", "UPDATE_DOWNLOAD_FAILED: builder error", {}},
      {"http://example.com/Setup.exe", "UPDATE_DOWNLOAD_FAILED: builder error for url (http://example.com/Setup.exe)", {}},
      {"https://h/dl/", "Bad update URL", {}},
  };
  for (const auto& c : cases) {
    Download d;
    if (c.url.ends_with("stall.exe") || c.url.ends_with("silent.exe")) d.stall = std::chrono::milliseconds(800);
    auto path = download_release(manifest_for(c.url, body), d.options());
    ASSERT_FALSE(path) << c.url;
    EXPECT_EQ(update_failure_text(path.error()), c.text);
    EXPECT_EQ(d.files(), c.left) << c.url;
    if (c.left.empty()) {
      // Even the transfers that break off deliver just 400 bytes, far below a progress step, so no
      // event is due before the failure.
      EXPECT_TRUE(d.events.empty()) << c.url;
    }
  }
  server.release();
}

// The connection closes in the middle of the body, with its length
// announced or in chunks: while the bytes arrive they sit in a temporary
// file, never under the installer's name, and the failure removes that file.
TEST(DownloadRelease, AConnectionClosedMidBodyLeavesNothingInTheFolder) {
  LoopbackServer server;
  const std::string body = bytes_of(600'000);
  // 300,000 bytes exceed the step of 262,144, so at least one progress event fires while the file
  // is still partial. Without it the loop over seen would have nothing to check.
  const std::string first = body.substr(0, 300'000);  // past the first progress step
  server.on("/length/S.exe", test::reply_cut_short(first, body.size()));
  server.on("/chunked/S.exe", [&](test::Connection& c, const test::HttpRequest&) {
    c.send(test::response_head(200, "OK", {"Transfer-Encoding: chunked"}));
    char size[32];
    // The chunk size goes out in hexadecimal, as chunked encoding requires: 600,000 becomes
    // "927c0".
    std::snprintf(size, sizeof size, "%zx\r\n", body.size());
    c.send(size);  // one chunk announced whole, half of it sent
    c.send(first);
  });
  for (const char* where : {"/length/S.exe", "/chunked/S.exe"}) {
    Download d;
    std::vector<std::vector<std::string>> seen;  // the folder at each progress event
    DownloadOptions options = d.options();
    // Replaces the callback that options() installed, so d.events stays empty here; what matters
    // is the folder's content at the moment of the event.
    options.progress = [&](uint64_t, uint64_t) { seen.push_back(d.files()); };
    auto path = download_release(manifest_for(server.url(where), body), options);
    ASSERT_FALSE(path) << where;
    EXPECT_EQ(update_failure_text(path.error()), "UPDATE_DOWNLOAD_FAILED: error decoding response body") << where;
    ASSERT_FALSE(seen.empty()) << where;
    for (const auto& files : seen) {
      ASSERT_EQ(files.size(), 1u) << where;
      EXPECT_NE(files[0], "S.exe") << where;
      EXPECT_TRUE(files[0].starts_with(".S.exe.") && files[0].ends_with(".tmp")) << files[0];
    }
    EXPECT_TRUE(d.files().empty()) << where;
  }
}

TEST(DownloadRelease, ReportsFolderFailuresWithTheSystemText) {
  LoopbackServer server;
  server.on("/S.exe", test::reply(200, "OK", "x"));
  test::TempDir dir;
  // A plain file stands where a parent folder is needed, so creating the download folder fails
  // with the system's error 20.
  test::write_file(dir / "file", std::string("not a folder"));
  DownloadOptions options;
  options.cache_dir = dir.path() / "file" / "ai.quorvane.pdf";
  auto path = download_release(manifest_for(server.url("/S.exe"), "x"), options);
  ASSERT_FALSE(path);
  EXPECT_EQ(update_failure_text(path.error()), "Not a directory (os error 20)");
  // The folder is prepared before the network is used, so a folder that cannot be made costs no
  // request.
  EXPECT_EQ(server.hits("/S.exe"), 0);

  options.cache_dir.reset();
  EXPECT_EQ(update_failure_text(download_release(manifest_for(server.url("/S.exe"), "x"), options).error()), "unknown path");
  options.cache_dir = "relative/ai.quorvane.pdf";
  EXPECT_EQ(update_failure_text(download_release(manifest_for(server.url("/S.exe"), "x"), options).error()), "unknown path");
}

TEST(DownloadRelease, ReportsFileFailuresWithTheSystemText) {
  LoopbackServer server;
  const std::string body = bytes_of(300'000);
  server.on("/S.exe", test::reply(200, "OK", body));
  const std::string long_name(250, 'L');
  server.on("/" + long_name, test::reply(200, "OK", body));

  // The folder can be made, but the file's whole path is too long to create.
  Download deep;
  // Each turn adds a slash and 200 letters, a name short enough for the file system, until the
  // path has at least 3900 bytes. With "/updates" (8) and a slash plus the 250-letter name (251)
  // it reaches at least 4159, past the Linux path limit of 4096.
  std::filesystem::path cache = deep.dir.path();
  while (cache.native().size() < 3900) cache /= std::string(200, 'd');
  DownloadOptions options = deep.options();
  options.cache_dir = cache;
  auto path = download_release(manifest_for(server.url("/" + long_name), body), options);
  ASSERT_FALSE(path);
  EXPECT_EQ(update_failure_text(path.error()), "File name too long (os error 36)");

  // A write that the system refuses (here: past the process's file-size limit).
  Download d;
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // By default this signal ends the process when a write passes the limit. Ignored, it lets the
  // write fail with error 27, which the download can report.
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered, so the process may raise it again without privileges. 100,000
  // bytes is a third of the body, so the write fails partway.
  small.rlim_cur = 100'000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  path = download_release(manifest_for(server.url("/S.exe"), body), d.options());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // The limit and the handler belong to the whole process, so both are put back before the result
  // is checked; a failed assertion there would otherwise leave them in force for later tests.
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(path);
  EXPECT_EQ(update_failure_text(path.error()), "File too large (os error 27)");
  EXPECT_TRUE(d.files().empty());  // the partial file is removed
}

TEST(VerifyInstaller, DeletesAFileThatNoLongerMatches) {
  test::TempDir dir;
  const auto path = dir / "S.exe";
  test::write_file(path, std::string("payload"));
  const Manifest good{"0.2.0", "https://h/S.exe", 7, test::sha512_base64("payload"), std::nullopt};
  // Has to come first: it shows that a matching file passes and stays, while the mismatch below
  // deletes it.
  EXPECT_TRUE(verify_installer(path, good));
  Manifest other = good;
  // The digest still matches the seven bytes of "payload"; the wrong size alone is enough to fail
  // and delete the file.
  other.size = 8;
  EXPECT_EQ(update_failure_text(verify_installer(path, other).error()), "UPDATE_VERIFY_FAILED: The downloaded file did not match the release");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(verify_installer(path, good));  // gone
}

// ---- the command ----

struct Release {
  std::string body = bytes_of(600'000);
  // Can be called again on the same server to put another version at the same address. The
  // installer's address and bytes stay the same, so only the version tells two releases apart.
  void publish(LoopbackServer& server, const std::string& version = "0.2.0") {
    server.on("/Setup.exe", test::reply_chunked(body, 50'000));
    server.on("/latest.json", test::reply(200, "OK",
                                          test::manifest_json(version, server.url("/Setup.exe"), body.size(),
                                                              test::sha512_base64(body))));
  }
};

TEST(UpdateDownload, DownloadsOnceAndRecordsTheRelease) {
  LoopbackServer server;
  Release release;
  release.publish(server);
  ScopedEnv env("PDF_UPDATE_MANIFEST_URL", server.url("/latest.json").c_str());
  UpdaterHarness h;

  // No check has run in this harness, so the command has to fetch the manifest itself.
  auto first = h.run(update_download, "update_download");
  ASSERT_TRUE(first.resolved) << rejection(first);
  EXPECT_TRUE(first.value.is_null());
  EXPECT_EQ(server.hits("/latest.json"), 1);  // no remembered manifest: fetched, not remembered
  EXPECT_EQ(server.hits("/Setup.exe"), 1);
  // The flag must be down again after success as well as failure, or later downloads would be
  // refused as already running.
  EXPECT_FALSE(h.state().downloading.load());
  ASSERT_FALSE(h.events().empty());
  EXPECT_EQ(h.events().back(), std::make_pair(uint64_t{600'000}, uint64_t{600'000}));
  {
    // The block releases the mutex before the next command runs; held longer, it would block a
    // command that takes it.
    std::lock_guard lock(h.state().downloaded.mutex);
    ASSERT_TRUE(h.state().downloaded.value);
    EXPECT_EQ(h.state().downloaded.value->version, "0.2.0");
    EXPECT_EQ(h.state().downloaded.value->path, h.updates_dir() / "Setup.exe");
  }
  {
    std::lock_guard lock(h.state().latest_manifest.mutex);
    EXPECT_FALSE(h.state().latest_manifest.value);
  }

  // The same release again: nothing to do, no event.
  const size_t events = h.events().size();
  EXPECT_TRUE(h.run(update_download, "update_download").resolved);
  // The manifest may be fetched again, but the recorded version and the file on disk spare the
  // installer a second transfer.
  EXPECT_EQ(server.hits("/Setup.exe"), 1);
  EXPECT_EQ(h.events().size(), events);

  // A check now reports the installer as ready...
  auto check = h.run(update_check, "update_check");
  ASSERT_TRUE(check.resolved);
  EXPECT_EQ(check.value["ready"], true);
  EXPECT_EQ(check.value["available"], true);

  // ...until its file is gone; then the next download fetches it again.
  std::filesystem::remove(h.updates_dir() / "Setup.exe");
  // Readiness depends on the file as well as the record: the record was not cleared here, only the
  // file removed.
  EXPECT_EQ(h.run(update_check, "update_check").value["ready"], false);
  EXPECT_TRUE(h.run(update_download, "update_download").resolved);
  EXPECT_EQ(server.hits("/Setup.exe"), 2);
  EXPECT_EQ(h.run(update_check, "update_check").value["ready"], true);

  // A manifest of another version is not ready.
  release.publish(server, "0.2.1");
  // The 0.2.0 installer is on disk under the very name that 0.2.1 would use, so the recorded
  // version has to be compared, not just the file's presence.
  EXPECT_EQ(h.run(update_check, "update_check").value["ready"], false);
}

TEST(UpdateDownload, ActsOnTheRememberedManifest) {
  LoopbackServer server;
  Release release;
  release.publish(server, "0.1.1");
  ScopedEnv env("PDF_UPDATE_MANIFEST_URL", server.url("/latest.json").c_str());
  UpdaterHarness h;
  ASSERT_TRUE(h.run(update_check, "update_check").resolved);
  // Had the command fetched the manifest again, 0.9.0 would count as newer and the download would
  // start. The unchanged hit count below confirms that it used the remembered 0.1.1.
  release.publish(server, "0.9.0");  // published since: not seen
  EXPECT_EQ(rejection(h.run(update_download, "update_download")), "UPDATE_NOT_AVAILABLE: Already on the latest version");
  EXPECT_EQ(server.hits("/latest.json"), 1);
  EXPECT_EQ(server.hits("/Setup.exe"), 0);
  EXPECT_FALSE(h.state().downloading.load());
}

TEST(UpdateDownload, FailsWithTheTextsOfItsSteps) {
  LoopbackServer server;
  Release release;
  // The digest "h" plays no part in these cases: this one stops at the version, and /missing.json
  // stops at the 404 before there is a file to verify.
  server.on("/old.json", test::reply(200, "OK", test::manifest_json("0.1.1", server.url("/Setup.exe"), 1, "h")));
  server.on("/broken.json", test::reply(500, "Internal Server Error", ""));
  server.on("/missing.json", test::reply(200, "OK", test::manifest_json("0.2.0", server.url("/nothing.exe"), 1, "h")));
  struct Case {
    std::string manifest;
    std::string text;
  };
  const std::vector<Case> cases = {
      {server.url("/old.json"), "UPDATE_NOT_AVAILABLE: Already on the latest version"},
      {server.url("/broken.json"), "UPDATE_CHECK_FAILED: manifest HTTP 500 Internal Server Error"},
      {server.url("/missing.json"),
       "UPDATE_DOWNLOAD_FAILED: HTTP status client error (404 Not Found) for url (" + server.url("/nothing.exe") + ")"},
  };
  for (const auto& c : cases) {
    UpdaterHarness h;
    ScopedEnv env("PDF_UPDATE_MANIFEST_URL", c.manifest.c_str());
    EXPECT_EQ(rejection(h.run(update_download, "update_download")), c.text);
    EXPECT_FALSE(h.state().downloading.load());
    std::lock_guard lock(h.state().downloaded.mutex);
    EXPECT_FALSE(h.state().downloaded.value);
  }

  // The cache folder unknown: the bare text.
  UpdaterHarness h;
  release.publish(server);
  ScopedEnv env("PDF_UPDATE_MANIFEST_URL", server.url("/latest.json").c_str());
  // The manifest and its installer are valid this time, so the missing cache folder is the only
  // thing left to fail.
  h.app.paths.cache_dir.reset();
  EXPECT_EQ(rejection(h.run(update_download, "update_download")), "unknown path");
}

TEST(UpdateDownload, RefusesASecondDownloadWhileOneRuns) {
  LoopbackServer server;
  const std::string body = bytes_of(1000);
  server.on("/Slow.exe", test::reply_when_released(body));
  server.on("/latest.json", test::reply(200, "OK",
                                        test::manifest_json("0.2.0", server.url("/Slow.exe"), body.size(),
                                                            test::sha512_base64(body))));
  ScopedEnv env("PDF_UPDATE_MANIFEST_URL", server.url("/latest.json").c_str());
  UpdaterHarness h;

  // Started without waiting for its answer, because the server holds back /Slow.exe until
  // release() is called.
  auto first = h.start(update_download, "update_download");
  auto second = h.run(update_download, "update_download");
  EXPECT_EQ(rejection(second), "UPDATE_IN_PROGRESS: An update is already downloading");
  // Must come before first.get(), which would otherwise wait on a reply that is still being held
  // back.
  server.release();
  auto answer = first.get();
  EXPECT_TRUE(answer.resolved) << rejection(answer);  // undisturbed
  EXPECT_FALSE(h.state().downloading.load());
}

}  // namespace
}  // namespace qv
