#pragma once
// One running application per user: the first launch holds a lock in a
// private folder (mode 0700) under $XDG_RUNTIME_DIR and listens on a Unix
// socket there; a later launch hands its argument list and working folder to
// it and ends. Both sides check the peer's credentials: only launches of the
// same user are accepted, and a launch only talks to its own user's instance.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace qv::shell {

struct Launch {
  std::vector<std::string> args;  // program first
  std::string cwd;
};

std::vector<uint8_t> encode_launch(const Launch& launch);
std::optional<Launch> decode_launch(std::span<const uint8_t> bytes);

// $XDG_RUNTIME_DIR/<identifier> when the variable names an absolute folder,
// else /tmp/<identifier>-<uid>.
std::filesystem::path single_instance_dir();

class SingleInstance {
 public:
  enum class Role { Primary, Secondary, Unavailable };

  // Creates or checks the folder (a real folder, owned by this user, mode
  // 0700) and tries to take the instance lock.
  static std::unique_ptr<SingleInstance> open(const std::filesystem::path& dir);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Role role() const { return role_; }
  const std::string& error() const { return error_; }

  // Secondary: hands the launch to the running instance; true once it confirmed.
  bool forward(const Launch& launch, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Primary: starts accepting launches. `on_launch` runs on the listening thread.
  bool listen(std::function<void(Launch)> on_launch);

 private:
  SingleInstance() = default;
  void serve();
  void handle(int fd);

  Role role_ = Role::Unavailable;
  std::string error_;
  std::filesystem::path dir_;
  std::filesystem::path socket_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;
  std::function<void(Launch)> on_launch_;
};

}  // namespace qv::shell
