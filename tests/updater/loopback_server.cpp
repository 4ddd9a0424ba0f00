/*
 * Serves scripted HTTP responses over real sockets. The constructor binds a port and starts
 * accept_loop(), which runs serve() on a new thread for an accepted socket; serve() reads the
 * request head, counts the hit, looks up the handler and lets it write through a Connection. The
 * factories at the end build such handlers. The mutex mu_ guards both maps, the thread list and
 * the two flags that end a hold().
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace qv::test {

void Connection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed socket fail with an error instead of raising SIGPIPE,
    // which would end the whole test process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void Connection::hold() {
  std::unique_lock lock(server_.mu_);
  // released_ is never reset, so a hold() that begins after release() returns at once. stopping_
  // frees held handlers so that the destructor can join their threads.
  server_.cv_.wait(lock, [&] { return server_.released_ || server_.stopping_; });
}

LoopbackServer::LoopbackServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("bind/listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  {
    // The flag changes under the lock so that no waiter misses the wake-up between testing it and
    // going to sleep.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Once the acceptor has ended, connections_ cannot grow, so the swap below takes every thread.
  // They are joined without the lock, because serve() and hold() need it to finish.
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(connections_);
  }
  for (auto& t : threads) t.join();
}

std::string LoopbackServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void LoopbackServer::on(const std::string& path, Handler handler) {
  std::lock_guard lock(mu_);
  handlers_[path] = std::move(handler);
}

int LoopbackServer::hits(const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

void LoopbackServer::release() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

void LoopbackServer::accept_loop() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    std::lock_guard lock(mu_);
    // A connection can still arrive between the setting of stopping_ and the shutdown; it is
    // closed unserved.
    if (stopping_) {
      ::close(fd);
      return;
    }
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void LoopbackServer::serve(int fd) {
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    request.append(buf, static_cast<size_t>(n));
    if (!(request[0] >= 'A' && request[0] <= 'Z')) break;  // not HTTP (a TLS hello): hang up at once
  }
  HttpRequest parsed;
  // "GET /m.json?x=1 HTTP/1.1" gives the method GET and the path /m.json. Without two spaces both
  // stay empty, and the hit is counted under the empty path.
  const size_t sp1 = request.find(' ');
  const size_t sp2 = sp1 == std::string::npos ? std::string::npos : request.find(' ', sp1 + 1);
  if (sp2 != std::string::npos) {
    parsed.method = request.substr(0, sp1);
    parsed.path = request.substr(sp1 + 1, sp2 - sp1 - 1);
    parsed.path = parsed.path.substr(0, parsed.path.find('?'));
  }
  Handler handler;
  {
    std::lock_guard lock(mu_);
    ++hits_[parsed.path];
    auto it = handlers_.find(parsed.path);
    // Copied so that it runs without the lock; a handler that calls hold() would otherwise lock
    // mu_ twice.
    if (it != handlers_.end()) handler = it->second;
  }
  Connection connection(fd, *this);
  if (handler) {
    handler(connection, parsed);
  } else {
    connection.send(response_head(404, "Not Found", {"Content-Length: 0"}));
  }
  ::shutdown(fd, SHUT_WR);
  // Let the client read everything before the socket goes, without waiting
  // long for one that stays.
  timeval patience{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  ::close(fd);
}

std::string response_head(int status, std::string_view reason, const std::vector<std::string>& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status);
  if (!reason.empty()) {
    head += ' ';
    head += reason;
  }
  head += "\r\nConnection: close\r\n";
  for (const auto& h : headers) head += h + "\r\n";
  head += "\r\n";
  return head;
}

LoopbackServer::Handler reply(int status, std::string reason, std::string body) {
  return [=](Connection& c, const HttpRequest&) {
    c.send(response_head(status, reason, {"Content-Length: " + std::to_string(body.size())}));
    c.send(body);
  };
}

LoopbackServer::Handler reply_chunked(std::string body, size_t piece) {
  return [=](Connection& c, const HttpRequest&) {
    c.send(response_head(200, "OK", {"Transfer-Encoding: chunked"}));
    // Ten bytes in pieces of 4 go out as chunks of 4, 4 and 2, and the zero chunk ends the body.
    // piece must be at least 1 for the loop to advance.
    for (size_t at = 0; at < body.size(); at += piece) {
      const std::string part = body.substr(at, piece);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", part.size());
      c.send(size);
      c.send(part);
      c.send("\r\n");
    }
    c.send("0\r\n\r\n");
  };
}

LoopbackServer::Handler redirect(int status, std::string location) {
  return [=](Connection& c, const HttpRequest&) {
    c.send(response_head(status, "Moved", {"Location: " + location, "Content-Length: 5"}));
    c.send("moved");
  };
}

// With a 3-byte body and 10 declared, the client meets the end of the stream 7 bytes early, as
// serve() shuts down the sending side once the handler returns.
LoopbackServer::Handler reply_cut_short(std::string body, size_t declared) {
  return [=](Connection& c, const HttpRequest&) {
    c.send(response_head(200, "OK", {"Content-Length: " + std::to_string(declared)}));
    c.send(body);
  };
}

LoopbackServer::Handler reply_then_stall(std::string first, size_t declared) {
  return [=](Connection& c, const HttpRequest&) {
    c.send(response_head(200, "OK", {"Content-Length: " + std::to_string(declared)}));
    c.send(first);
    c.hold();
  };
}

LoopbackServer::Handler stall_before_head() {
  // Nothing is sent after the release either, so the client sees the stream end without a status
  // line.
  return [](Connection& c, const HttpRequest&) { c.hold(); };
}

LoopbackServer::Handler reply_when_released(std::string body) {
  return [=](Connection& c, const HttpRequest& r) {
    c.hold();
    reply(200, "OK", body)(c, r);
  };
}

}  // namespace qv::test
