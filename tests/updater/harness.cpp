/*
 * Runs update commands one at a time or side by side against an application object held in the
 * test process, and keeps what they do for later checks. `start` wraps a command body in a Call
 * whose transport fulfils a promise, and `run` waits for that promise. The shell hooks append
 * progress events and exit codes to vectors under one mutex, so a test can copy them out while a
 * command is still running.
 */
#include "harness.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdlib>

namespace qv::test {

std::string sha512_base64(std::string_view bytes) {
  unsigned char digest[SHA512_DIGEST_LENGTH];
  SHA512(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  // A 64-byte digest encodes to 4 * 22 = 88 characters plus a terminating NUL, which fits in 100.
  // The returned length leaves the NUL out.
  unsigned char text[100] = {};
  const int n = EVP_EncodeBlock(text, digest, SHA512_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(n));
}

std::string manifest_json(const std::string& version, const std::string& url, uint64_t size, const std::string& sha512) {
  Json doc = Json::object();
  doc["version"] = version;
  doc["url"] = url;
  doc["size"] = size;
  doc["sha512"] = sha512;
  return doc.dump();
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // The old value is copied before the change, because setenv may invalidate the pointer from
  // getenv. `old_` stays empty for a variable that was not set, so the destructor unsets it
  // instead of leaving an empty string.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

UpdaterHarness::UpdaterHarness() {
  app.updater = std::make_shared<UpdaterState>();
  app.paths.cache_dir = dir.path() / "cache" / "ai.quorvane.pdf";
  // Limits short enough that a hung case fails quickly, long enough for a
  // loaded machine; the cases about time-outs shorten them further.
  app.updater->timeouts.manifest = std::chrono::milliseconds(10'000);
  app.updater->timeouts.connect = std::chrono::milliseconds(10'000);
  app.updater->timeouts.stall = std::chrono::milliseconds(10'000);
  // A failed ASSERT leaves only this lambda, so a malformed event is reported and not recorded.
  // The hooks hold `this`, so the harness must outlive its calls.
  app.shell.emit = [this](const std::string& event, const Json& payload) {
    ASSERT_EQ(event, "update-progress");
    ASSERT_EQ(payload.size(), 2u);
    ASSERT_EQ(payload.begin().key(), "received");
    std::lock_guard lock(mu_);
    events_.emplace_back(payload.at("received").get<uint64_t>(), payload.at("total").get<uint64_t>());
  };
  app.shell.exit_app = [this](int code) {
    std::lock_guard lock(mu_);
    exits_.push_back(code);
  };
}

UpdaterHarness::~UpdaterHarness() = default;

std::future<Answer> UpdaterHarness::start(Body body, const std::string& name) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  CallTransport transport;
  // Both outcomes share one promise. A second answer would make set_value throw, so a call can
  // answer only once.
  transport.resolve_json = [promise](Json value) { promise->set_value(Answer{true, std::move(value)}); };
  transport.reject = [promise](Json value) { promise->set_value(Answer{false, std::move(value)}); };
  auto call = std::make_shared<Call>(name, Json::object(), std::move(transport), app);
  body(call);
  return future;
}

Answer UpdaterHarness::run(Body body, const std::string& name) {
  auto future = start(body, name);
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << name << " did not answer";
    std::abort();
  }
  return future.get();
}

std::vector<std::pair<uint64_t, uint64_t>> UpdaterHarness::events() {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<int> UpdaterHarness::exits() {
  std::lock_guard lock(mu_);
  return exits_;
}

std::vector<std::string> UpdaterHarness::downloaded_files() const {
  std::vector<std::string> names;
  // With the error code, a folder that does not exist yet gives an empty list instead of an
  // exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(updates_dir(), ec)) names.push_back(entry.path().filename());
  return names;
}

std::string rejection(const Answer& answer) {
  if (answer.resolved) return "";
  return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
}

}  // namespace qv::test
