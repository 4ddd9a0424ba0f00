#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for the updater's tests. Each path
// has a handler that writes whatever bytes the case needs (odd status lines,
// chunked bodies, short bodies, stalls); one request per connection.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qv::test {

struct HttpRequest {
  std::string method;
  std::string path;
};

class LoopbackServer;

class Connection {
 public:
  Connection(int fd, LoopbackServer& server) : fd_(fd), server_(server) {}
  // Sends bytes as they stand; a client that went away is ignored.
  void send(std::string_view bytes);
  // Waits until the test calls release() or the server stops.
  void hold();

 private:
  int fd_;
  LoopbackServer& server_;
};

class LoopbackServer {
 public:
  using Handler = std::function<void(Connection&, const HttpRequest&)>;

  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by the path.
  std::string url(std::string_view path) const;
  void on(const std::string& path, Handler handler);
  // Requests received for a path so far.
  int hits(const std::string& path);
  // Lets every held connection go on (now and later).
  void release();

 private:
  friend class Connection;
  void accept_loop();
  void serve(int fd);

  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  bool stopping_ = false;
  std::map<std::string, Handler> handlers_;
  std::map<std::string, int> hits_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// Response scripts.
std::string response_head(int status, std::string_view reason, const std::vector<std::string>& headers);
// A complete response with Content-Length.
LoopbackServer::Handler reply(int status, std::string reason, std::string body);
// A 200 response whose body is sent chunked, in pieces of `piece` bytes.
LoopbackServer::Handler reply_chunked(std::string body, size_t piece);
// A redirect to `location` (absolute or relative).
LoopbackServer::Handler redirect(int status, std::string location);
// Announces `declared` bytes, sends `body`, then closes the connection.
LoopbackServer::Handler reply_cut_short(std::string body, size_t declared);
// Sends the head (and `first` bytes of body) announcing `declared`, then holds.
LoopbackServer::Handler reply_then_stall(std::string first, size_t declared);
// Accepts the request and answers nothing until released.
LoopbackServer::Handler stall_before_head();
// Holds until released, then answers like reply(200, "OK", body).
LoopbackServer::Handler reply_when_released(std::string body);

}  // namespace qv::test
