/*
 * Lets one process hold a lock in a per-user folder and receive the launches of later ones.
 * SingleInstance::open tries the lock: the holder becomes primary and calls listen, whose thread
 * accepts connections, while a process that finds it taken becomes secondary and calls forward.
 * That sends its arguments and working directory over a Unix socket and waits for a one-byte
 * answer. Both ends check that the peer has the same user and share the format of encode_launch
 * and decode_launch. The launch callback runs on the listening thread, so it has to pass window
 * work on to the main thread.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "context/product.h"

namespace qv::shell {

namespace {

constexpr char kMagic[4] = {'Q', 'V', 'L', '1'};
// Limits the body without its 8-byte header, at both ends: 1048576 bytes. It bounds what handle
// allocates for a size the peer merely declares.
constexpr uint32_t kMaxMessage = 1 << 20;
constexpr uint32_t kMaxArgs = 65536;
constexpr char kAck = 'K';

// Low byte first whatever the machine's own order: 258 becomes 02 01 00 00.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// pos must not be past the end, or the unsigned subtraction would wrap. On false it has not moved.
bool get_u32(std::span<const uint8_t> bytes, size_t& pos, uint32_t& v) {
  if (bytes.size() - pos < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes[pos + i]) << (8 * i);
  pos += 4;
  return true;
}

bool get_text(std::span<const uint8_t> bytes, size_t& pos, std::string& out) {
  uint32_t len = 0;
  // The length is compared with what is left, so no sum can overflow. On false pos may already be
  // past the length, so the caller must give up on the message.
  if (!get_u32(bytes, pos, len) || bytes.size() - pos < len) return false;
  out.assign(reinterpret_cast<const char*>(bytes.data() + pos), len);
  pos += len;
  return true;
}

bool send_all(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error here instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool read_all(int fd, void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means that the peer closed early, so a short message is a failure, as is a timeout.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The limit holds for each single send or receive, not for the whole exchange. 2500 ms becomes 2 s
// and 500000 µs; zero would mean waiting without limit.
void set_timeouts(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The peer of a connected Unix socket runs as this process's user.
bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel supplies these credentials, not the peer. If they cannot be read, the peer counts
  // as another user.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return cred.uid == ::geteuid();
}

bool make_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The path needs room for its closing zero: with Linux's 108 bytes, 107 characters are the
  // longest that fit.
  if (text.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

// Layout: magic, body size, then the body with the argument count, each argument as length and
// bytes, and the working directory in the same form. One argument "a" with directory "/" gives a
// body of 4 + 5 + 5 = 14 bytes and a message of 22.
std::vector<uint8_t> encode_launch(const Launch& launch) {
  std::vector<uint8_t> body;
  put_u32(body, static_cast<uint32_t>(launch.args.size()));
  for (const std::string& arg : launch.args) {
    put_u32(body, static_cast<uint32_t>(arg.size()));
    body.insert(body.end(), arg.begin(), arg.end());
  }
  put_u32(body, static_cast<uint32_t>(launch.cwd.size()));
  body.insert(body.end(), launch.cwd.begin(), launch.cwd.end());
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  put_u32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Every byte must be accounted for: the declared size has to match what follows the header, and
// the directory has to end exactly at the end.
std::optional<Launch> decode_launch(std::span<const uint8_t> bytes) {
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kMagic, 4) != 0) return std::nullopt;
  size_t pos = 4;
  uint32_t body_size = 0;
  if (!get_u32(bytes, pos, body_size) || body_size != bytes.size() - 8) return std::nullopt;
  uint32_t count = 0;
  // A count larger than the body can hold fails in the loop, since each argument takes at least
  // its 4 length bytes.
  if (!get_u32(bytes, pos, count) || count > kMaxArgs) return std::nullopt;
  Launch launch;
  for (uint32_t i = 0; i < count; ++i) {
    std::string arg;
    if (!get_text(bytes, pos, arg)) return std::nullopt;
    launch.args.push_back(std::move(arg));
  }
  if (!get_text(bytes, pos, launch.cwd) || pos != bytes.size()) return std::nullopt;
  return launch;
}

// An unset, empty or relative runtime directory is passed over. The name under /tmp carries the
// user id, so users do not share a folder.
std::filesystem::path single_instance_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime && std::filesystem::path(runtime).is_absolute())
    return std::filesystem::path(runtime) / std::string(product::kIdentifier);
  return std::filesystem::path("/tmp") / (std::string(product::kIdentifier) + "-" + std::to_string(::geteuid()));
}

// Failures give an object with the role Unavailable and a reason, not null. The lock decides the
// role, not the files: the kernel drops it when its holder ends, however abruptly, so a leftover
// lock file does no harm.
std::unique_ptr<SingleInstance> SingleInstance::open(const std::filesystem::path& dir) {
  std::unique_ptr<SingleInstance> self(new SingleInstance);
  self->dir_ = dir;
  self->socket_path_ = dir / "instance.sock";
  // Moves self out, so its result must be returned at once; self is null afterwards.
  auto unavailable = [&](std::string why) {
    self->role_ = Role::Unavailable;
    self->error_ = std::move(why);
    return std::move(self);
  };
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return unavailable("cannot create " + dir.string());
  // An existing folder is accepted above, so it is examined here. lstat does not follow links, so
  // a link in the folder's place is refused.
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return unavailable(dir.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) return unavailable(dir.string() + " belongs to another user");
  // Mode 0755 leaves 0055 under the mask and is tightened to 0700; a folder already private is
  // left as it is.
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return unavailable("cannot restrict " + dir.string());
  sockaddr_un addr;
  if (!make_address(self->socket_path_, addr)) return unavailable("socket path too long");

  std::filesystem::path lock_path = dir / "instance.lock";
  // The lock belongs to the open file, so a started program that inherited the descriptor could
  // keep it held after this process ends; O_CLOEXEC prevents that.
  self->lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (self->lock_fd_ < 0) return unavailable("cannot open " + lock_path.string());
  if (::flock(self->lock_fd_, LOCK_EX | LOCK_NB) == 0) {
    self->role_ = Role::Primary;
  } else if (errno == EWOULDBLOCK) {
    ::close(self->lock_fd_);
    self->lock_fd_ = -1;
    self->role_ = Role::Secondary;
  } else {
    return unavailable("cannot lock " + lock_path.string());
  }
  return self;
}

SingleInstance::~SingleInstance() {
  if (thread_.joinable()) {
    // Wakes the poll in serve. The thread must have ended before the descriptors it polls are
    // closed.
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  // The socket file is removed while the lock is still held, so it cannot be the one of a
  // successor.
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

// True only when the primary has acknowledged the launch. The timeout bounds the connection
// attempts, and then each send and receive anew.
bool SingleInstance::forward(const Launch& launch, std::chrono::milliseconds timeout) {
  if (role_ != Role::Secondary) return false;
  sockaddr_un addr;
  if (!make_address(socket_path_, addr)) return false;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The running instance may hold the lock before its socket listens.
  while (true) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      bool ok = peer_is_same_user(fd);
      if (ok) {
        set_timeouts(fd, timeout);
        std::vector<uint8_t> message = encode_launch(launch);
        char ack = 0;
        // The answer is needed because a successful send only shows that the kernel took the
        // bytes, not that the launch was read.
        ok = message.size() - 8 <= kMaxMessage && send_all(fd, message.data(), message.size()) &&
             read_all(fd, &ack, 1) && ack == kAck;
      }
      ::close(fd);
      return ok;
    }
    // Kept before close, which may change errno.
    int err = errno;
    ::close(fd);
    // ENOENT means that the socket file is not there yet, ECONNREFUSED that nobody listens on it.
    // These and EAGAIN are tried again every 25 ms until the deadline; other errors end the
    // attempt.
    if ((err != ENOENT && err != ECONNREFUSED && err != EAGAIN) || std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

// Works once, and only for the primary. Holding the lock is what permits removing an existing
// socket file, as no other holder can be serving it.
bool SingleInstance::listen(std::function<void(Launch)> on_launch) {
  if (role_ != Role::Primary || listen_fd_ >= 0) return false;
  sockaddr_un addr;
  if (!make_address(socket_path_, addr)) return false;
  ::unlink(socket_path_.c_str());  // left behind by an instance that ended abruptly
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(socket_path_.c_str(), 0700) != 0 || ::listen(listen_fd_, 16) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) return false;
  // Set before the thread starts, because handle reads it there without a lock.
  on_launch_ = std::move(on_launch);
  thread_ = std::thread([this] { serve(); });
  return true;
}

// Serves one connection at a time, callback included, so a slow one delays those queued behind it.
void SingleInstance::serve() {
  pthread_setname_np(pthread_self(), "qv-instance");
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Tested before the socket, so a waiting launch is not taken up once the destructor has asked
    // for the end.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    handle(fd);
    ::close(fd);
  }
}

void SingleInstance::handle(int fd) {
  // Another user's launch is not heard at all.
  if (!peer_is_same_user(fd)) return;
  set_timeouts(fd, std::chrono::seconds(2));
  uint8_t header[8];
  if (!read_all(fd, header, sizeof header) || std::memcmp(header, kMagic, 4) != 0) return;
  uint32_t size = 0;
  for (int i = 0; i < 4; ++i) size |= static_cast<uint32_t>(header[4 + i]) << (8 * i);
  if (size > kMaxMessage) return;
  // The header is put back in front because decode_launch checks the message as a whole.
  std::vector<uint8_t> message(header, header + 8);
  message.resize(8 + size);
  if (!read_all(fd, message.data() + 8, size)) return;
  std::optional<Launch> launch = decode_launch(message);
  if (!launch) return;
  // Sent before the callback runs, so the later process can end without waiting for the launch to
  // be handled. A message that fails a check gets no answer, and forward returns false there.
  send_all(fd, &kAck, 1);
  if (on_launch_) on_launch_(std::move(*launch));
}

}  // namespace qv::shell
