/*
 * Runs commands through the real router and records what comes back. start() builds a transport
 * whose callbacks write into a CallRecord under its lock and wake the waiting test; wait() and
 * wait_events() block on that record. Events for the whole front end go to a list of the harness
 * itself. Time-outs and failed setups are reported to the test but do not stop it, so callers may
 * still get a pending answer or a short event list.
 */
#include "support/harness.h"

#include <gtest/gtest.h>

#include <future>

#include "app/router.h"
#include "app/setup.h"
#include "pdf/engine/engine.h"
#include "pdf/engine/queue.h"

namespace qv::test {

std::string Answer::code() const {
  if (kind == Kind::Rejected && value.is_object() && value.contains("code")) return value["code"].get<std::string>();
  return {};
}

Answer CallRecord::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return answer_.kind != Answer::Kind::Pending; })) {
    ADD_FAILURE() << "no answer within the time limit";
  }
  return answer_;
}

bool CallRecord::answered() {
  std::lock_guard lock(mu_);
  return answer_.kind != Answer::Kind::Pending;
}

std::vector<Json> CallRecord::wait_events(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // A rejection ends the wait as well, since a refused command may send no final event. A
  // successful answer does not: a job can answer first and go on sending events.
  auto final_seen = [&] {
    for (const auto& e : events_) {
      auto t = e.is_object() ? e.value("type", std::string()) : std::string();
      if (t == "done" || t == "failed" || t == "cancelled") return true;
    }
    return answer_.kind == Answer::Kind::Rejected;
  };
  if (!cv_.wait_for(lock, timeout, final_seen)) ADD_FAILURE() << "no final event within the time limit";
  return events_;
}

std::vector<Json> CallRecord::events() {
  std::lock_guard lock(mu_);
  return events_;
}

Harness::Harness(std::vector<std::string> argv, std::function<void(const std::filesystem::path&)> prepare)
    : app_(std::make_unique<AppState>()) {
  // The paths have to be in place before setup_app runs, and prepare sees the same "data" folder
  // that setup will use.
  app_->paths.data_dir = data_.path() / "data";
  if (prepare) {
    std::filesystem::create_directories(*app_->paths.data_dir);
    prepare(*app_->paths.data_dir);
  }
  app_->paths.cache_dir = data_.path() / "cache";
  app_->shell.emit = [this](const std::string& name, const Json& payload) {
    std::lock_guard lock(mu_);
    emitted_.emplace_back(name, payload);
  };
  app_->shell.exit_app = [](int) {};
  app_->shell.present_main_window = [] {};
  auto ok = setup_app(*app_, argv);
  if (!ok) ADD_FAILURE() << "setup_app failed: " << ok.error().message;
}

Harness::~Harness() {
  // The engine is the process's and outlives this setup. Work this setup
  // started (the command line's file opened ahead, a pool task's engine job)
  // is let finish before the test goes on: a test process that ended under it
  // would run static destructors beneath the engine thread.
  std::shared_ptr<EngineShared> engine = app_->engine ? app_->engine->shared : nullptr;
  // Reset here and not left to member destruction: emit uses mu_ and emitted_, which are declared
  // after app_ and would be destroyed before it.
  app_.reset();  // the blocking pool runs what it was given first
  if (!engine) return;
  std::promise<void> reached;
  // The job refers to a local promise, so the destructor has to wait for it before returning.
  submit_engine_job(*engine, priority::kBackground, std::nullopt, [&](EngineContext&) { reached.set_value(); });
  reached.get_future().wait();
}

std::shared_ptr<CallRecord> Harness::start(const std::string& cmd, Json args, bool with_channel) {
  auto record = std::make_shared<CallRecord>();
  if (with_channel && args.is_object()) args["onEvent"] = "__test_channel__";
  CallTransport t;
  // The callbacks share ownership of the record, so an answer that comes after the test has
  // dropped its own pointer still has somewhere to go.
  auto answer = [record](Answer a) {
    {
      std::lock_guard lock(record->mu_);
      record->answer_ = std::move(a);
    }
    record->cv_.notify_all();
  };
  t.resolve_json = [answer](Json v) { answer(Answer{Answer::Kind::Json, std::move(v), nullptr}); };
  t.resolve_bytes = [answer](SharedBytes b) { answer(Answer{Answer::Kind::Bytes, Json(nullptr), std::move(b)}); };
  t.reject = [answer](Json v) { answer(Answer{Answer::Kind::Rejected, std::move(v), nullptr}); };
  t.open_channel = [record](const Json& v) -> std::optional<Channel> {
    // Only the marker that start() puts into "onEvent" opens a channel; other values get none.
    if (!v.is_string() || v.get<std::string>() != "__test_channel__") return std::nullopt;
    return Channel{[record](const Json& event) {
      {
        std::lock_guard lock(record->mu_);
        record->events_.push_back(event);
      }
      record->cv_.notify_all();
      return true;
    }};
  };
  dispatch_command(std::make_shared<Call>(cmd, std::move(args), std::move(t), *app_));
  return record;
}

Answer Harness::call(const std::string& cmd, Json args) { return start(cmd, std::move(args))->wait(); }

uint32_t Harness::open(const std::filesystem::path& path, const std::string& password) {
  Json args = {{"path", path.string()}};
  if (!password.empty()) args["password"] = password;
  // A failed open yields 0 after reporting the rejection, so the id is read only from a good
  // answer.
  Answer a = call("pdf_open", args);
  if (!a.ok()) {
    ADD_FAILURE() << "pdf_open " << path << " failed: " << a.value.dump();
    return 0;
  }
  return a.value["id"].get<uint32_t>();
}

std::vector<std::pair<std::string, Json>> Harness::emitted() {
  std::lock_guard lock(mu_);
  return emitted_;
}

}  // namespace qv::test
