#pragma once
// A one-shot reply channel: one value travels from the sender to the
// receiver. Dropping the sender without sending closes the channel, which
// the receiver sees as "no value" (a job dropped unrun answers CANCELLED).
// The receiver either blocks for the value (long-job workers) or registers a
// continuation (command bodies, which must not block).

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qv::oneshot {

template <class T>
struct Shared {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> value;
  bool closed = false;
  std::function<void(std::optional<T>)> continuation;
};

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<Shared<T>> s) : s_(std::move(s)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      close();
      s_ = std::move(other.s_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { close(); }

  // Delivers the value; false when the receiver has gone away.
  bool send(T value) {
    if (!s_) return false;
    auto s = std::move(s_);
    std::unique_lock lock(s->mu);
    if (s->continuation) {
      auto k = std::move(s->continuation);
      s->closed = true;
      lock.unlock();
      k(std::optional<T>(std::move(value)));
      return true;
    }
    s->value.emplace(std::move(value));
    s->closed = true;
    lock.unlock();
    s->cv.notify_all();
    return s.use_count() > 1;
  }

 private:
  void close() {
    if (!s_) return;
    auto s = std::move(s_);
    std::unique_lock lock(s->mu);
    s->closed = true;
    if (s->continuation) {
      auto k = std::move(s->continuation);
      lock.unlock();
      k(std::nullopt);
      return;
    }
    lock.unlock();
    s->cv.notify_all();
  }

  std::shared_ptr<Shared<T>> s_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<Shared<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;

  // Blocks until the value arrives or the sender is dropped.
  std::optional<T> recv() {
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return s_->closed; });
    return std::move(s_->value);
  }

  // Runs `k` once with the value (or nothing, when the channel closed
  // unanswered): at once if it has already arrived, else on the sender's thread.
  void then(std::function<void(std::optional<T>)> k) {
    std::unique_lock lock(s_->mu);
    if (s_->closed) {
      auto v = std::move(s_->value);
      lock.unlock();
      k(std::move(v));
      return;
    }
    s_->continuation = std::move(k);
  }

 private:
  std::shared_ptr<Shared<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto s = std::make_shared<Shared<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace qv::oneshot
