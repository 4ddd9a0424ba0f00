#pragma once
// The application as the update commands see it: an AppState with a fresh
// UpdaterState, a cache folder in a temporary folder, and shell hooks that
// record "update-progress" events and exit requests.

#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/call.h"
#include "base/json.h"
#include "support/test_support.h"
#include "updater/updater_state.h"

namespace qv::test {

// Padded standard Base64 of the SHA-512 of `bytes`, computed independently
// of the updater's own code.
std::string sha512_base64(std::string_view bytes);

// A manifest document in object form.
std::string manifest_json(const std::string& version, const std::string& url, uint64_t size, const std::string& sha512);

// Sets (or unsets) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

struct Answer {
  bool resolved = false;
  Json value;  // the answer, or the rejection (a string)
};

class UpdaterHarness {
 public:
  UpdaterHarness();
  ~UpdaterHarness();

  using Body = void (*)(const CallPtr&);
  // Starts a call and answers a future of its single answer.
  std::future<Answer> start(Body body, const std::string& name);
  // Runs a call to its answer (failing the test after a generous wait).
  Answer run(Body body, const std::string& name);

  UpdaterState& state() { return *app.updater; }
  std::vector<std::pair<uint64_t, uint64_t>> events();
  std::vector<int> exits();
  std::filesystem::path updates_dir() const { return *app.paths.cache_dir / "updates"; }
  // Files in the download folder.
  std::vector<std::string> downloaded_files() const;

  TempDir dir;
  AppState app;

 private:
  std::mutex mu_;
  std::vector<std::pair<uint64_t, uint64_t>> events_;
  std::vector<int> exits_;
};

// The text of a rejection, or "" when the call was resolved.
std::string rejection(const Answer& answer);

}  // namespace qv::test
