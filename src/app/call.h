#pragma once
// One command call as the window shell (or qv-invoke) delivers it to the
// router: its name, its JSON arguments, the answer slot and the managed state.
// The answer slot is answered exactly once; later answers are ignored.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf/engine/channel.h"
#include "base/json_fwd.h"

namespace qv {

struct AppState;

using ByteBuffer = std::vector<uint8_t>;
// Raw answers are shared buffers (the render cache may hold the same one);
// a transport that holds the only reference may take the bytes without a copy.
using SharedBytes = std::shared_ptr<const ByteBuffer>;

// What the transport gives the router for each call.
struct CallTransport {
  std::function<void(Json)> resolve_json;
  std::function<void(SharedBytes)> resolve_bytes;
  std::function<void(Json)> reject;
  // Turns the value of a channel argument (as the front end passed it) into
  // a channel; nothing when the value does not name one.
  std::function<std::optional<Channel>(const Json&)> open_channel;
  // Whether the call came from a web view that is a window (print_window).
  bool from_window = true;
};

class Call {
 public:
  Call(std::string name, Json args, CallTransport transport, AppState& app, bool bytes_payload = false);
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  const std::string& name() const { return name_; }
  const Json& args() const { return *args_; }
  bool bytes_payload() const { return bytes_payload_; }
  AppState& app() const { return app_; }
  const CallTransport& transport() const { return transport_; }

  void resolve(Json value);
  void resolve_bytes(SharedBytes bytes);
  void reject(Json value);
  bool answered() const { return answered_.load(); }

 private:
  bool claim();

  std::string name_;
  std::unique_ptr<Json> args_;
  CallTransport transport_;
  AppState& app_;
  bool bytes_payload_;
  std::atomic<bool> answered_{false};
};

using CallPtr = std::shared_ptr<Call>;

}  // namespace qv
