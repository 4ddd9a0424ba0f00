/*
 * Tests starting an installer program and the update_install command built on it. A shell script
 * plays the installer and leaves a record file; it runs detached, so that file is how a test
 * learns what it was given. For the command, a loopback server publishes a manifest and the
 * installer, PDF_UPDATE_MANIFEST_URL points the updater at it, and the harness collects events and
 * exit requests. The variables must be set before a command runs, because the script inherits
 * them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "harness.h"
#include "loopback_server.h"
#include "app/commands/commands.h"
#include "updater/installer.h"

namespace qv {
namespace {

using test::UpdaterHarness;
using test::LoopbackServer;
using test::rejection;
using test::ScopedEnv;

// A stand-in installer: it writes its arguments, its session and whether the
// descriptor named in QV_TEST_OPEN_FD reached it, into QV_TEST_RECORD.
const std::string kRecordingInstaller =
    "#!/bin/sh\n"
    "session() { set -- $(cat /proc/$$/stat); echo \"$6\"; }\n"
    "{\n"
    "  for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
    "  echo \"sid=$(session)\"\n"
    "  if [ -e /proc/$$/fd/$QV_TEST_OPEN_FD ]; then echo fd=open; else echo fd=closed; fi\n"
    "} > \"$QV_TEST_RECORD.tmp\"\n"
    "mv \"$QV_TEST_RECORD.tmp\" \"$QV_TEST_RECORD\"\n";

// Waits for the detached installer to write its record.
std::vector<std::string> wait_for_record(const std::filesystem::path& path) {
  // Waits up to 1000 * 10 ms, about ten seconds. The script writes a temporary file and renames
  // it, so once the path exists the record is complete. If it never appears the result is empty,
  // and the callers' size checks or `at(0)` fail.
  for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A descriptor left open without close-on-exec, as a careless library might.
struct LeakyDescriptor {
  // F_DUPFD returns the lowest free descriptor from 50 up and leaves close-on-exec off, so a child
  // would inherit it. The high number keeps it clear of the low descriptors a shell opens for
  // itself.
  int fd = ::fcntl(::open("/dev/null", O_RDONLY), F_DUPFD, 50);
  ~LeakyDescriptor() { ::close(fd); }
};

// The order of the members matters. `fd_text` reads `leaky`, `record` reads `dir`, and the two
// ScopedEnv members take pointers into those strings, so each must be declared after what it uses.
// Destruction runs backwards: the variables are restored first, then the descriptor is closed.
struct InstallerEnv {
  test::TempDir dir;
  LeakyDescriptor leaky;
  std::string fd_text = std::to_string(leaky.fd);
  std::filesystem::path record = dir / "record.txt";
  ScopedEnv record_env{"QV_TEST_RECORD", record.c_str()};
  ScopedEnv fd_env{"QV_TEST_OPEN_FD", fd_text.c_str()};
};

TEST(StartInstaller, RunsDetachedWithTheArgumentsAndNothingElse) {
  InstallerEnv env;
  const auto installer = env.dir / "Setup.sh";
  test::write_file(installer, kRecordingInstaller);
  ::chmod(installer.c_str(), 0600);

  ASSERT_TRUE(start_installer(installer, kInstallerArguments));
  const auto lines = wait_for_record(env.record);
  // Three arguments, then the session and the descriptor state, in the order the script prints
  // them.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "arg=/S");
  EXPECT_EQ(lines[1], "arg=/UPDATE");
  EXPECT_EQ(lines[2], "arg=/R");
  EXPECT_NE(lines[3], "sid=" + std::to_string(::getsid(0)));  // a session of its own
  EXPECT_EQ(lines[4], "fd=closed");
  // The file was written with mode 0600, so the owner's execute bit can only come from
  // `start_installer`; group and others still have no access.
  EXPECT_EQ(std::filesystem::status(installer).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST(StartInstaller, FailsWithTheSystemTextWhenTheProgramCannotRun) {
  test::TempDir dir;
  // The file is neither a script with a `#!` line nor a native executable, so exec fails with
  // ENOEXEC, number 8. A missing file gives ENOENT, number 2. Both must reach the caller as
  // errors, although the program would run detached.
  const auto not_a_program = dir / "Setup.exe";
  test::write_file(not_a_program, std::string("MZ this is no program for this system\n"));
  EXPECT_EQ(update_failure_text(start_installer(not_a_program, kInstallerArguments).error()), "Exec format error (os error 8)");
  EXPECT_EQ(update_failure_text(start_installer(dir / "missing", kInstallerArguments).error()), "No such file or directory (os error 2)");
}

// Publishes an installer with a manifest that matches it: size and hash are computed from the same
// `body`, so verification passes. The default version is newer than the application's 0.1.1.
struct InstallRelease {
  std::string body;
  void publish(LoopbackServer& server, const std::string& version = "0.2.0") {
    server.on("/Setup.sh", test::reply_chunked(body, 100));
    server.on("/latest.json", test::reply(200, "OK",
                                          test::manifest_json(version, server.url("/Setup.sh"), body.size(),
                                                              test::sha512_base64(body))));
  }
};

TEST(UpdateInstall, StartsARecordedInstallerWithoutDownloadingAndExits) {
  LoopbackServer server;
  InstallRelease release{kRecordingInstaller};
  release.publish(server);
  ScopedEnv manifest("PDF_UPDATE_MANIFEST_URL", server.url("/latest.json").c_str());
  InstallerEnv env;
  UpdaterHarness h;
  ASSERT_TRUE(h.run(update_check, "update_check").resolved);
  ASSERT_TRUE(h.run(update_download, "update_download").resolved);
  // Counted after the download. The number must be the same after the installation, since a second
  // download would add progress events.
  const size_t events = h.events().size();

  auto answer = h.run(update_install, "update_install");
  ASSERT_TRUE(answer.resolved) << rejection(answer);
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_EQ(h.exits(), std::vector<int>{0});
  EXPECT_EQ(server.hits("/latest.json"), 1);  // the remembered manifest
  EXPECT_EQ(server.hits("/Setup.sh"), 1);     // no second download
  EXPECT_EQ(h.events().size(), events);
  // The flag is cleared after a successful start too, not only after a failure.
  EXPECT_FALSE(h.state().installing.load());
  const auto lines = wait_for_record(env.record);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "arg=/S");
  EXPECT_EQ(lines[1], "arg=/UPDATE");
  EXPECT_EQ(lines[2], "arg=/R");
  EXPECT_TRUE(std::filesystem::exists(h.updates_dir() / "Setup.sh"));  // the installer stays
}

TEST(UpdateInstall, DownloadsFirstWhenNothingIsRecorded) {
  LoopbackServer server;
  InstallRelease release{kRecordingInstaller};
  release.publish(server);
  ScopedEnv manifest("PDF_UPDATE_MANIFEST_URL", server.url("/latest.json").c_str());
  InstallerEnv env;
  UpdaterHarness h;

  auto answer = h.run(update_install, "update_install");
  ASSERT_TRUE(answer.resolved) << rejection(answer);
  EXPECT_EQ(h.exits(), std::vector<int>{0});
  ASSERT_FALSE(h.events().empty());
  // The last event must report the full size, so progress ends at the total and not at the last
  // chunk boundary before it.
  EXPECT_EQ(h.events().back().first, release.body.size());
  EXPECT_EQ(wait_for_record(env.record).at(0), "arg=/S");
  // The record of the last download is guarded by its own mutex, which has to be held to read it.
  std::lock_guard lock(h.state().downloaded.mutex);
  EXPECT_FALSE(h.state().downloaded.value);  // only update_download records
}

TEST(UpdateInstall, FailsWithoutStartingAnything) {
  LoopbackServer server;
  InstallerEnv env;
  const std::string body = kRecordingInstaller;
  server.on("/Setup.sh", test::reply(200, "OK", body));
  server.on("/old.json", test::reply(200, "OK", test::manifest_json("0.1.1", server.url("/Setup.sh"), body.size(),
                                                                    test::sha512_base64(body))));
  server.on("/broken.json", test::reply(404, "Not Found", ""));
  server.on("/wrong.json", test::reply(200, "OK", test::manifest_json("0.2.0", server.url("/Setup.sh"), body.size(),
                                                                      test::sha512_base64("other"))));
  server.on("/bad-url.json", test::reply(200, "OK", test::manifest_json("0.2.0", "https://h/dl/", 1, "h")));
  struct Case {
    std::string manifest;
    std::string text;
  };
  // Version 0.1.1 equals the running one and so is not an update. In /wrong.json the size is right
  // and only the hash differs, so the hash check alone must refuse it. The address in
  // /bad-url.json ends in a slash, leaving no file name after it.
  const std::vector<Case> cases = {
      {server.url("/old.json"), "UPDATE_NOT_AVAILABLE: Already on the latest version"},
      {server.url("/broken.json"), "UPDATE_CHECK_FAILED: manifest HTTP 404 Not Found"},
      {server.url("/wrong.json"), "UPDATE_VERIFY_FAILED: The downloaded file did not match the release"},
      {server.url("/bad-url.json"), "Bad update URL"},
  };
  for (const auto& c : cases) {
    // A fresh harness for each case, because UpdaterState remembers a manifest and one case could
    // otherwise answer for the next.
    UpdaterHarness h;
    ScopedEnv manifest("PDF_UPDATE_MANIFEST_URL", c.manifest.c_str());
    EXPECT_EQ(rejection(h.run(update_install, "update_install")), c.text);
    EXPECT_TRUE(h.exits().empty());
    EXPECT_FALSE(h.state().installing.load());
  }
  EXPECT_FALSE(std::filesystem::exists(env.record));
}

TEST(UpdateInstall, AnInstallerThatCannotStartIsReportedAndDownloadedAgainNextTime) {
  LoopbackServer server;
  // The manifest matches this body, so the file passes verification and the failure comes from
  // starting it.
  InstallRelease release{"MZ this is no program for this system\n"};
  release.publish(server);
  ScopedEnv manifest("PDF_UPDATE_MANIFEST_URL", server.url("/latest.json").c_str());
  UpdaterHarness h;
  EXPECT_EQ(rejection(h.run(update_install, "update_install")), "UPDATE_INSTALL_FAILED: Exec format error (os error 8)");
  EXPECT_TRUE(h.exits().empty());
  EXPECT_TRUE(std::filesystem::exists(h.updates_dir() / "Setup.sh"));  // a verified installer stays
  EXPECT_EQ(rejection(h.run(update_install, "update_install")), "UPDATE_INSTALL_FAILED: Exec format error (os error 8)");
  // The first attempt left its file on disk but no record of it, so the second one downloads
  // again: a file that merely exists is not reused.
  EXPECT_EQ(server.hits("/Setup.sh"), 2);
}

TEST(UpdateInstall, ChecksARecordedInstallerAgainBeforeStartingIt) {
  LoopbackServer server;
  InstallRelease release{kRecordingInstaller};
  release.publish(server);
  ScopedEnv manifest("PDF_UPDATE_MANIFEST_URL", server.url("/latest.json").c_str());
  InstallerEnv env;
  UpdaterHarness h;
  ASSERT_TRUE(h.run(update_check, "update_check").resolved);
  ASSERT_TRUE(h.run(update_download, "update_download").resolved);
  // Changed on disk after its download.
  test::write_file(h.updates_dir() / "Setup.sh", std::string("#!/bin/sh\necho tampered > \"$QV_TEST_RECORD\"\n"));

  // The recorded installer is hashed again right before the start, so a change made after the
  // download is caught. The bad file is removed, and no replacement is fetched within the same
  // attempt.
  EXPECT_EQ(rejection(h.run(update_install, "update_install")),
            "UPDATE_VERIFY_FAILED: The downloaded file did not match the release");
  EXPECT_TRUE(h.exits().empty());
  EXPECT_FALSE(std::filesystem::exists(h.updates_dir() / "Setup.sh"));
  EXPECT_FALSE(std::filesystem::exists(env.record));

  // The next attempt downloads a good copy and starts it.
  ASSERT_TRUE(h.run(update_install, "update_install").resolved);
  EXPECT_EQ(wait_for_record(env.record).at(0), "arg=/S");
  // One request came from update_download and one from the repeated installation; the refused
  // attempt made none.
  EXPECT_EQ(server.hits("/Setup.sh"), 2);
}

TEST(UpdateInstall, RefusesASecondInstallationAndWaitsForARunningDownload) {
  LoopbackServer server;
  const std::string body = kRecordingInstaller;
  server.on("/Setup.sh", test::reply_when_released(body));
  server.on("/latest.json", test::reply(200, "OK", test::manifest_json("0.2.0", server.url("/Setup.sh"), body.size(),
                                                                       test::sha512_base64(body))));
  ScopedEnv manifest("PDF_UPDATE_MANIFEST_URL", server.url("/latest.json").c_str());
  InstallerEnv env;
  UpdaterHarness h;
  ASSERT_TRUE(h.run(update_check, "update_check").resolved);

  auto download = h.start(update_download, "update_download");
  // The download is under way (the server holds it) before the installation starts.
  for (int i = 0; i < 1000 && server.hits("/Setup.sh") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(server.hits("/Setup.sh"), 1);
  // The next line expects a refusal at once, so update_install must have claimed `installing` by
  // the time its body returns, even though it still waits for the download.
  auto install = h.start(update_install, "update_install");
  EXPECT_EQ(rejection(h.run(update_install, "update_install")), "UPDATE_IN_PROGRESS: An update is already being installed");
  // Released only after the refusal was seen. Earlier, the first installation could finish and
  // clear the flag, and the second call would no longer be refused.
  server.release();
  EXPECT_TRUE(download.get().resolved);
  auto installed = install.get();
  ASSERT_TRUE(installed.resolved) << rejection(installed);
  // One download served both: the installation used the recorded installer.
  EXPECT_EQ(server.hits("/Setup.sh"), 1);
  EXPECT_EQ(h.exits(), std::vector<int>{0});
  EXPECT_EQ(wait_for_record(env.record).at(0), "arg=/S");
}

}  // namespace
}  // namespace qv
