// The shell's plain parts, which need no display: the second-launch message
// and its socket, the window-state file, the dialog options, dropped URIs,
// the embedded front end, the test port's opening and what GTK and WebKit
// are told before they start.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "context/assets.h"
#include "shell/dialogs.h"
#include "shell/drag_drop.h"
#include "shell/single_instance.h"
#include "shell/test_port.h"
#include "shell/web_drawing.h"
#include "shell/window_state.h"
#include "support/test_support.h"

namespace qv::shell {
namespace {

// The arguments include an empty string and one holding the bytes 0xFF, 0 and 'z', so the message
// has to carry each string by its length: a format that ended strings at a zero byte or insisted
// on valid UTF-8 would not give them back.
TEST(LaunchMessage, RoundTrip) {
  Launch launch{{"/usr/bin/quorvane-pdf", "a b.pdf", "", std::string("\xFF\x00z", 3)}, "/home/u/docs"};
  std::vector<uint8_t> bytes = encode_launch(launch);
  auto decoded = decode_launch(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->args, launch.args);
  EXPECT_EQ(decoded->cwd, launch.cwd);
}

TEST(LaunchMessage, RejectsDamage) {
  std::vector<uint8_t> bytes = encode_launch(Launch{{"x", "y.pdf"}, "/"});
  // Each shorter prefix is tried, from no bytes at all to one byte short of the whole. None may
  // decode, so a connection that breaks off midway cannot pass for a launch with fewer arguments.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(decode_launch(std::span(bytes.data(), cut))) << cut;
  }
  std::vector<uint8_t> bad_magic = bytes;
  bad_magic[0] = 'X';
  EXPECT_FALSE(decode_launch(bad_magic));
  std::vector<uint8_t> trailing = bytes;
  trailing.push_back(0);
  EXPECT_FALSE(decode_launch(trailing));
  std::vector<uint8_t> huge_count = bytes;
  // With all four bytes at 0xFF the count reads 4294967295 in either byte order, far more than the
  // few bytes behind it can hold, so the decoder has to refuse it rather than go by the number.
  huge_count[8] = huge_count[9] = huge_count[10] = huge_count[11] = 0xFF;
  EXPECT_FALSE(decode_launch(huge_count));
}

// Gathers the launches a listener is given. The test thread sits blocked in wait_for, so add has
// to be able to run on another thread meanwhile, and one mutex guards the list in all three
// methods.
class Launches {
 public:
  void add(Launch launch) {
    std::lock_guard lock(mu_);
    launches_.push_back(std::move(launch));
    cv_.notify_all();
  }
  // Returns true once the list holds count launches, also when they came before the call, since
  // the predicate is tested before the first sleep. After the timeout it returns false, which
  // OtherUsersAreIgnored wants: there it shows that nothing was delivered.
  bool wait_for(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return launches_.size() >= count; });
  }
  std::vector<Launch> get() {
    std::lock_guard lock(mu_);
    return launches_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Launch> launches_;
};

TEST(SingleInstance, SecondLaunchIsForwarded) {
  test::TempDir tmp;
  std::filesystem::path dir = tmp / "instance";
  auto primary = SingleInstance::open(dir);
  ASSERT_EQ(primary->role(), SingleInstance::Role::Primary) << primary->error();
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  Launches launches;
  ASSERT_TRUE(primary->listen([&](Launch launch) { launches.add(std::move(launch)); }));

  auto secondary = SingleInstance::open(dir);
  ASSERT_EQ(secondary->role(), SingleInstance::Role::Secondary);
  EXPECT_FALSE(secondary->listen([](Launch) {}));
  EXPECT_TRUE(secondary->forward(Launch{{"quorvane-pdf", "/tmp/a.pdf"}, "/work"}));
  ASSERT_TRUE(launches.wait_for(1));
  EXPECT_EQ(launches.get()[0].args, (std::vector<std::string>{"quorvane-pdf", "/tmp/a.pdf"}));
  EXPECT_EQ(launches.get()[0].cwd, "/work");

  // Once the first instance is gone the next launch takes over.
  primary.reset();
  secondary.reset();
  auto next = SingleInstance::open(dir);
  EXPECT_EQ(next->role(), SingleInstance::Role::Primary);
}

TEST(SingleInstance, StaleSocketIsReplaced) {
  test::TempDir tmp;
  std::filesystem::path dir = tmp / "instance";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  // An ordinary file lies where the socket belongs. Binding to a path that exists fails with
  // EADDRINUSE whatever kind of file it is, so listen can only succeed below if the leftover has
  // been removed by then.
  test::write_file(dir / "instance.sock", std::string("stale"));
  auto primary = SingleInstance::open(dir);
  ASSERT_EQ(primary->role(), SingleInstance::Role::Primary);
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "a folder that others could enter is closed";
  Launches launches;
  ASSERT_TRUE(primary->listen([&](Launch launch) { launches.add(std::move(launch)); }));
  auto secondary = SingleInstance::open(dir);
  EXPECT_TRUE(secondary->forward(Launch{{"q"}, "/"}));
  EXPECT_TRUE(launches.wait_for(1));
}

TEST(SingleInstance, RefusesForeignFolders) {
  test::TempDir tmp;
  std::filesystem::path target = tmp / "target";
  std::filesystem::create_directory(target);
  std::filesystem::path link = tmp / "link";
  // The link leads to a proper folder of the same user, so a check that follows links would accept
  // it. Being refused shows that the entry itself is examined.
  std::filesystem::create_directory_symlink(target, link);
  EXPECT_EQ(SingleInstance::open(link)->role(), SingleInstance::Role::Unavailable);
  test::write_file(tmp / "file", std::string("x"));
  EXPECT_EQ(SingleInstance::open(tmp / "file")->role(), SingleInstance::Role::Unavailable);
}

TEST(SingleInstance, NoInstanceNoForward) {
  test::TempDir tmp;
  std::filesystem::path dir = tmp / "instance";
  // Held lock without a listener: the launch gives up after its timeout.
  auto primary = SingleInstance::open(dir);
  auto secondary = SingleInstance::open(dir);
  ASSERT_EQ(secondary->role(), SingleInstance::Role::Secondary);
  EXPECT_FALSE(secondary->forward(Launch{{"q"}, "/"}, std::chrono::milliseconds(200)));
}

// A launch from another user is not heard: the instance checks the peer's
// credentials even when the folder's mode would let the other user in.
TEST(SingleInstance, OtherUsersAreIgnored) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  test::TempDir tmp;
  std::filesystem::path dir = tmp / "instance";
  auto primary = SingleInstance::open(dir);
  Launches launches;
  ASSERT_TRUE(primary->listen([&](Launch launch) { launches.add(std::move(launch)); }));
  // Opened up on purpose, as a careless or hostile set-up might leave it.
  ::chmod(tmp.path().c_str(), 0755);
  ::chmod(dir.c_str(), 0755);
  ::chmod((dir / "instance.sock").c_str(), 0777);

  // The child leaves through _exit on every path: returning from here would run TempDir's
  // destructor in the copy and carry on the test run in two processes.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, because after setuid the process no longer has the right to change it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (dir / "instance.sock").string();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(11);
    std::vector<uint8_t> message = encode_launch(Launch{{"q", "/tmp/evil.pdf"}, "/"});
    // A failed send counts as a pass, since the instance may already have hung up on this user.
    // MSG_NOSIGNAL matters here: a SIGPIPE would kill the child, and WIFEXITED below would then be
    // false.
    if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL) < 0) ::_exit(0);
    // One byte received is an acknowledgement and ends in code 12. A closed connection gives 0 and
    // a reset gives -1, and both mean that the launch was not taken.
    char ack = 0;
    ::_exit(::recv(fd, &ack, 1, 0) == 1 ? 12 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not drop privileges, 11: could not connect, 12: was answered";
  EXPECT_FALSE(launches.wait_for(1, std::chrono::milliseconds(300)));
}

TEST(WindowStateFile, ParseAndDump) {
  WindowStates states;
  states["main"] = WindowState{1000, 700, 30, 40, true, true, false, false};
  std::string text = dump_window_states(states);
  WindowStates back = parse_window_states(text);
  ASSERT_TRUE(back.contains("main"));
  const WindowState& s = back["main"];
  EXPECT_EQ(s.width, 1000);
  EXPECT_EQ(s.height, 700);
  EXPECT_EQ(s.x, 30);
  EXPECT_EQ(s.y, 40);
  EXPECT_TRUE(s.maximized);
  EXPECT_FALSE(s.fullscreen);
}

TEST(WindowStateFile, ToleratesDamage) {
  // Each of these texts has to come back as no states. They go from unreadable text through a
  // wrong outer type and a wrong entry type to sizes that are not numbers, are zero or, like 1e12,
  // lie beyond a 32-bit integer.
  const char* texts[] = {"", "not json", "[]", "{\"main\": 5}", "{\"main\": {\"width\": \"wide\", \"height\": 3}}",
                         "{\"main\": {\"width\": 0, \"height\": 10}}", "{\"main\": {\"width\": 1e12, \"height\": 10}}"};
  for (const char* text : texts) EXPECT_TRUE(parse_window_states(text).empty()) << text;
  // A bad entry costs only itself: "other" is dropped and "main" stays. Fields left out take
  // defaults, here 0 for x and true for visible.
  auto partial = parse_window_states("{\"main\": {\"width\": 800, \"height\": 600}, \"other\": 1}");
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_EQ(partial["main"].x, 0);
  EXPECT_TRUE(partial["main"].visible);
}

TEST(WindowStateFile, MergeByFlags) {
  WindowState stored{800, 600, 1, 2, false, true, true, false};
  WindowState current{1200, 900, 50, 60, true, false, false, true};
  // 47 is 32 + 8 + 4 + 2 + 1. The one bit missing below 64 is 16, and of the fields checked here
  // the decorations alone come from stored.
  WindowState all = merge_window_state(stored, current, kStoredStateFlags);
  EXPECT_EQ(all.width, 1200);
  EXPECT_EQ(all.x, 50);
  EXPECT_TRUE(all.maximized);
  EXPECT_FALSE(all.visible);
  EXPECT_TRUE(all.fullscreen);
  EXPECT_TRUE(all.decorated) << "flags 47 leave the decorations as they were stored";
  WindowState size_only = merge_window_state(stored, current, state_flags::kSize);
  EXPECT_EQ(size_only.width, 1200);
  EXPECT_EQ(size_only.x, 1);
  EXPECT_FALSE(size_only.maximized);
}

TEST(WindowStateFile, WriteAndRead) {
  test::TempDir tmp;
  // The folder data does not exist yet, so writing has to create it as well as the file.
  std::filesystem::path file = tmp / "data" / std::string(kWindowStateFile);
  WindowStates states;
  states["main"] = WindowState{900, 650, 10, 20, false, true, false, false};
  ASSERT_TRUE(write_window_states(file, states));
  EXPECT_EQ(read_window_states(file)["main"].height, 650);
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(read_window_states(tmp / "missing.json").empty());
}

TEST(Dialogs, ExtensionPatterns) {
  // Glob patterns tell upper from lower case, so each letter becomes a pair in brackets. In "mp4"
  // the 4 has no case and stands alone.
  EXPECT_EQ(extension_pattern("pdf"), "*.[pP][dD][fF]");
  EXPECT_EQ(extension_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
  EXPECT_EQ(extension_pattern("mp4"), "*.[mM][pP]4");
  EXPECT_EQ(extension_pattern("*"), "*");
  EXPECT_EQ(extension_pattern("a*"), "*.[aA][*]");
}

TEST(Dialogs, MessageButtons) {
  struct Case {
    const char* json;
    std::vector<std::string> labels;
    const char* dismissed;
  };
  const Case cases[] = {
      {"null", {"Ok"}, "Ok"},
      {"\"Ok\"", {"Ok"}, "Ok"},
      {"\"OkCancel\"", {"Ok", "Cancel"}, "Cancel"},
      {"\"YesNo\"", {"Yes", "No"}, "No"},
      {"{\"YesNoCancelCustom\": [\"Save\", \"Discard\", \"Back\"]}", {"Save", "Discard", "Back"}, "Back"},
      {"{\"OkCancelCustom\": [\"Go\", \"Stop\"]}", {"Go", "Stop"}, "Stop"},
  };
  for (const Case& c : cases) {
    Json value = Json::parse(c.json);
    auto buttons = parse_message_buttons(value.is_null() ? nullptr : &value);
    ASSERT_TRUE(buttons) << c.json;
    EXPECT_EQ(buttons->labels, c.labels) << c.json;
    EXPECT_EQ(buttons->dismissed, c.dismissed) << c.json;
  }
  for (const char* bad : {"\"Maybe\"", "5", "{\"OkCancelCustom\": [\"Go\"]}", "{\"YesNoCancelCustom\": [1, 2, 3]}",
                          "{\"Other\": []}"}) {
    Json value = Json::parse(bad);
    auto buttons = parse_message_buttons(&value);
    ASSERT_FALSE(buttons) << bad;
    EXPECT_TRUE(buttons.error().starts_with("invalid args `buttons` for command `message`: ")) << buttons.error();
  }
}

TEST(DragDrop, FileUrisOnly) {
  const char* uris[] = {"file:///home/u/a%20b.pdf", "https://example.com/x.pdf", "file:///tmp/c.PDF", "garbage",
                        nullptr};
  EXPECT_EQ(paths_from_uris(uris), (std::vector<std::string>{"/home/u/a b.pdf", "/tmp/c.PDF"}));
  EXPECT_TRUE(paths_from_uris(nullptr).empty());
}

TEST(EmbeddedFrontEnd, ServesItsPage) {
  context::AssetTable table = context::embedded_asset_table();
  ASSERT_FALSE(table.entries().empty());
  // Strictly less between neighbours shows both that the keys are sorted and that none occurs
  // twice.
  for (size_t i = 1; i < table.entries().size(); ++i) EXPECT_LT(table.entries()[i - 1].key, table.entries()[i].key);
  for (const context::AssetEntry& entry : table.entries()) {
    EXPECT_TRUE(entry.key.starts_with("/")) << entry.key;
    EXPECT_TRUE(table.get(entry.key)) << entry.key << " does not decompress";
  }
  auto page = context::find_asset(table, "/", context::production_policy());
  ASSERT_TRUE(page && page->csp);
  EXPECT_EQ(page->key, "/index.html");
  EXPECT_NE(std::string(page->bytes.begin(), page->bytes.end()).find("<html"), std::string::npos);
  EXPECT_FALSE(table.icon_png().empty());
}

}  // namespace
}  // namespace qv::shell

namespace qv::shell {
namespace {

// Without a display the application stops before any window, with the
// start-up text and the exit code of a failed start.
// The end-to-end tests' port opens only on a Unix stream socket named by the
// variable, and the variable goes either way.
TEST(TestPort, OpensOnlyOnAnInheritedStreamSocket) {
  int pipe_ends[2], stream[2], datagram[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, stream), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, datagram), 0);
  struct Case {
    std::string value;
    bool opens;
  };
  // "3x" begins with a number but does not end there, so it must be refused whole and not read as
  // 3. The last row is the only good one, and it opens only in builds where QV_TEST_PORT is 1.
  const Case cases[] = {
      {std::to_string(pipe_ends[0]), false}, {std::to_string(datagram[0]), false}, {"1", false},
      {"3x", false}, {"", false}, {std::to_string(stream[1]), QV_TEST_PORT == 1},
  };
  for (const Case& c : cases) {
    ::setenv("QV_TEST_PORT_FD", c.value.c_str(), 1);
    std::unique_ptr<TestPort> port = TestPort::from_environment();
    EXPECT_EQ(port != nullptr, c.opens) << "QV_TEST_PORT_FD=" << c.value;
    EXPECT_EQ(std::getenv("QV_TEST_PORT_FD"), nullptr);
  }
  ::unsetenv("QV_TEST_PORT_FD");
  EXPECT_EQ(TestPort::from_environment(), nullptr) << "no variable, no port";
  for (int fd : {pipe_ends[0], pipe_ends[1], stream[0], stream[1], datagram[0], datagram[1]}) ::close(fd);
}

// Without compositing, GTK's GL and WebKit's compositing are off until the
// web process has started, never in place of the user's own values, and the
// variables are gone for what starts later.
TEST(StartUp, DrawingVariablesOnlyUntilTheWebProcessStarts) {
  // Writes an unset variable as "-", because an empty value is a different case here: it counts as
  // set by the user. put turns the mark back into unsetenv.
  auto text = [](const char* name) -> std::string {
    const char* value = std::getenv(name);
    return value ? value : "-";
  };
  auto put = [](const char* name, const std::string& value) {
    if (value == "-") ::unsetenv(name);
    else ::setenv(name, value.c_str(), 1);
  };
  const char* names[] = {"QV_WEB_COMPOSITING", "GDK_GL", "WEBKIT_DISABLE_COMPOSITING_MODE"};
  std::vector<std::string> saved;
  for (const char* name : names) saved.push_back(text(name));
  struct Case {
    const char* compositing;
    const char* user_gl;
    const char* user_mode;
    const char* gl_during;
    const char* mode_during;
  };
  // With compositing off and GDK_GL at "always", that value stays and only
  // WEBKIT_DISABLE_COMPOSITING_MODE is filled in with 1. In the last row both are set but empty,
  // and they stay empty.
  const Case cases[] = {
      {"0", "-", "-", "disable", "1"},
      {"1", "-", "-", "-", "-"},
      {"0", "always", "-", "always", "1"},
      {"0", "-", "0", "disable", "0"},
      {"0", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.compositing) + " GDK_GL=" + c.user_gl + " mode=" + c.user_mode);
    put("QV_WEB_COMPOSITING", c.compositing);
    put("GDK_GL", c.user_gl);
    put("WEBKIT_DISABLE_COMPOSITING_MODE", c.user_mode);
    EXPECT_EQ(web_view_composites(), std::string(c.compositing) == "1");
    // The constructor sets the variables, and only where the user left them unset; web_started
    // takes back just those. A fresh object is made for each row, after the row's values are in
    // place, as it has to see them.
    WebDrawingStart drawing;
    EXPECT_EQ(text("GDK_GL"), c.gl_during);
    EXPECT_EQ(text("WEBKIT_DISABLE_COMPOSITING_MODE"), c.mode_during);
    drawing.web_started();
    EXPECT_EQ(text("GDK_GL"), c.user_gl);
    EXPECT_EQ(text("WEBKIT_DISABLE_COMPOSITING_MODE"), c.user_mode);
  }
  // The environment belongs to the whole test process, so later tests must find it as it was. The
  // rows use EXPECT, not ASSERT, so a failed check does not skip this line.
  for (size_t i = 0; i < saved.size(); ++i) put(names[i], saved[i]);
}

TEST(StartUp, NoDisplayStopsWithItsText) {
  qv::test::TempDir tmp;
  std::filesystem::path runtime = tmp / "runtime";
  std::filesystem::create_directory(runtime);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(pipe_fds[1], 2);
    ::close(pipe_fds[0]);
    std::string runtime_var = "XDG_RUNTIME_DIR=" + runtime.string();
    std::string home_var = "HOME=" + tmp.path().string();
    // The child gets these two variables and nothing else. Leaving out DISPLAY and WAYLAND_DISPLAY
    // is what makes it start without a display, even when the test itself runs in a desktop
    // session.
    char* env[] = {runtime_var.data(), home_var.data(), nullptr};
    ::execle(QV_APP_PATH, QV_APP_PATH, static_cast<char*>(nullptr), env);
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  // The output is read to its end before waitpid: a child blocked on a full pipe would never exit.
  // The end comes only because the parent has closed its own write end.
  std::string err;
  char buf[512];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) err.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_NE(err.find("error while building Quorvane PDF"), std::string::npos) << err;
}

}  // namespace
}  // namespace qv::shell
