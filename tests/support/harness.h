#pragma once
// Drives the command router the way the front end does, for end-to-end
// tests: an application state set up on a temporary data folder, calls
// dispatched by name with JSON arguments, answers and events recorded.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/call.h"
#include "base/json.h"
#include "support/test_support.h"

namespace qv::test {

struct Answer {
  enum class Kind { Pending, Json, Bytes, Rejected } kind = Kind::Pending;
  Json value;         // the JSON answer or the rejection value
  SharedBytes bytes;  // raw answers
  bool ok() const { return kind == Kind::Json || kind == Kind::Bytes; }
  // The error record's code of a rejection ("" otherwise).
  std::string code() const;
};

// One call in flight: its answer and the events of its channel.
class CallRecord {
 public:
  // Waits for the answer (fails the test on time-out).
  Answer wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Waits until an event satisfies `done` (default: a final job or search
  // event: "done", "failed" or "cancelled"), then returns every event so far.
  std::vector<Json> wait_events(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  std::vector<Json> events();
  // Whether the answer has arrived, without waiting for it.
  bool answered();

 private:
  friend class Harness;
  std::mutex mu_;
  std::condition_variable cv_;
  Answer answer_;
  std::vector<Json> events_;
};

class Harness {
 public:
  // `argv` is the command line given to setup_app (program name first).
  // `prepare` runs on the data folder before setup (to seed files).
  explicit Harness(std::vector<std::string> argv = {"quorvane-pdf"},
                   std::function<void(const std::filesystem::path& data_dir)> prepare = {});
  ~Harness();

  // Dispatches a call and waits for its answer.
  Answer call(const std::string& cmd, Json args = Json::object());
  // Dispatches a call without waiting; with_channel passes an "onEvent" channel.
  std::shared_ptr<CallRecord> start(const std::string& cmd, Json args = Json::object(), bool with_channel = false);
  // Opens a file and returns the document id (fails the test otherwise).
  uint32_t open(const std::filesystem::path& path, const std::string& password = "");

  AppState& app() { return *app_; }
  const std::filesystem::path& data_dir() const { return data_.path(); }
  // Events sent to the whole front end, in order.
  std::vector<std::pair<std::string, Json>> emitted();

 private:
  TempDir data_;
  std::unique_ptr<AppState> app_;
  std::mutex mu_;
  std::vector<std::pair<std::string, Json>> emitted_;
};

// One application for the whole test program: PDFium works only on the
// thread that loaded it, and each application starts an engine thread of its
// own, so a second one in the same process could not use PDFium. A program
// registers it once as a global test environment, which ends it.
class SharedHarness : public ::testing::Environment {
 public:
  static Harness& get() {
    if (!harness_) harness_ = std::make_unique<Harness>();
    return *harness_;
  }
  void TearDown() override { harness_.reset(); }

 private:
  static inline std::unique_ptr<Harness> harness_;
};

}  // namespace qv::test
