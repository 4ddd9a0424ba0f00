/*
 * Exercises the engine's job queue and the one-shot channel that carries replies. The pick rule is
 * checked on plain lists by taking jobs until none is left, and withdrawal on a queue no thread
 * serves, so its contents can be inspected. The thread tests start an engine on a shared queue,
 * submit jobs and wait on promises those jobs fulfil. To make the run order predictable, a first
 * job holds the engine while the others queue up.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "pdf/engine/context.h"
#include "pdf/engine/engine.h"
#include "pdf/engine/oneshot.h"
#include "pdf/engine/queue.h"

namespace qv {
namespace {

// Runs the pick rule to exhaustion and returns the order of the seq numbers.
std::vector<uint64_t> drain(std::vector<std::pair<uint8_t, uint64_t>> jobs) {
  std::vector<EngineJob> list;
  for (auto [prio, seq] : jobs) list.push_back(EngineJob{std::nullopt, EngineJobFn{}, seq, prio});
  // The loop ends only because take_job removes from the list the job it returns.
  std::vector<uint64_t> order;
  while (!list.empty()) order.push_back(take_job(list, pick_job(list)).seq);
  return order;
}

TEST(PickRule, LowerClassFirstThenNewestInOneAndTwoOldestInZeroAndThree) {
  struct Case {
    std::vector<std::pair<uint8_t, uint64_t>> jobs;
    std::vector<uint64_t> expected;
  };
  // In the last row class 0 gives 9, class 2 then gives 7 before 5, and 1 comes last although it
  // is the oldest.
  const Case cases[] = {
      {{{0, 1}, {3, 2}, {1, 3}}, {1, 3, 2}},            // class 0, then 1, then 3
      {{{1, 1}, {1, 2}, {1, 3}}, {3, 2, 1}},            // newest first in class 1
      {{{0, 1}, {0, 2}, {0, 3}}, {1, 2, 3}},            // oldest first in class 0
      {{{3, 1}, {3, 2}, {3, 3}}, {1, 2, 3}},            // oldest first in class 3
      {{{2, 1}, {1, 2}}, {2, 1}},                       // prefetch waits for a visible render
      {{{2, 5}, {3, 1}, {2, 7}, {0, 9}}, {9, 7, 5, 1}},  // list order does not matter
  };
  for (const auto& c : cases) EXPECT_EQ(drain(c.jobs), c.expected);
}

TEST(Queue, WithdrawRemovesEveryJobWithAGivenTicketAndClosesTheirReplies) {
  EngineShared q;
  std::vector<oneshot::Receiver<int>> receivers;
  for (auto ticket : {std::optional<uint64_t>(7), std::optional<uint64_t>(7), std::optional<uint64_t>(8),
                      std::optional<uint64_t>()}) {
    auto [tx, rx] = oneshot::channel<int>();
    receivers.push_back(std::move(rx));
    // The closure owns the sender, so destroying a withdrawn job also destroys its sender, which
    // closes the receiver.
    submit_engine_job(q, 1, ticket, [tx = std::move(tx)](EngineContext&) mutable { tx.send(1); });
  }
  // An empty ticket list matches nothing, not even the job that has no ticket.
  EXPECT_EQ(withdraw_tickets(q, std::span<const uint64_t>()), 0u);
  uint64_t seven[] = {7};
  EXPECT_EQ(withdraw_tickets(q, seven), 2u);
  EXPECT_EQ(withdraw_tickets(q, seven), 0u);
  EXPECT_FALSE(receivers[0].recv().has_value());  // closed unanswered: the caller answers CANCELLED
  EXPECT_FALSE(receivers[1].recv().has_value());
  ASSERT_EQ(q.jobs.size(), 2u);
  EXPECT_EQ(q.jobs[0].ticket, 8u);  // the others keep their relative order
  EXPECT_FALSE(q.jobs[1].ticket.has_value());
}

TEST(Queue, TheEngineThreadRunsQueuedJobsInPriorityOrder) {
  auto q = std::make_shared<EngineShared>();
  ASSERT_TRUE(start_engine_thread(std::nullopt, q));
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::promise<void> started;
  submit_engine_job(*q, 0, std::nullopt, [&](EngineContext&) {
    started.set_value();
    gate.wait();
  });
  started.get_future().wait();  // the engine is busy from here on

  std::mutex mu;
  std::vector<std::string> order;
  auto job = [&](std::string name) {
    // The name is copied because the parameter is gone by the time the job runs; mu and order
    // outlive it.
    return [&, name](EngineContext&) {
      std::lock_guard lock(mu);
      order.push_back(name);
    };
  };
  submit_engine_job(*q, 3, std::nullopt, job("search"));
  submit_engine_job(*q, 2, std::nullopt, job("prefetch"));
  submit_engine_job(*q, 0, std::nullopt, job("state"));
  submit_engine_job(*q, 1, std::nullopt, job("visible A"));
  submit_engine_job(*q, 1, std::nullopt, job("visible B"));
  std::promise<void> done;
  // Class 3 runs oldest first, so "search" precedes this job and the nested one comes last: once
  // done is set, all five named jobs have run.
  submit_engine_job(*q, 3, std::nullopt, [&](EngineContext& ctx) {
    // A job submitted from inside a job runs after it, in its class order.
    submit_engine_job(*q, 3, std::nullopt, [&](EngineContext&) { done.set_value(); });
  });
  release.set_value();
  done.get_future().wait();
  EXPECT_EQ(order, (std::vector<std::string>{"state", "visible B", "visible A", "prefetch", "search"}));
}

TEST(Queue, AJobThatThrowsDoesNotEndTheEngine) {
  auto q = std::make_shared<EngineShared>();
  ASSERT_TRUE(start_engine_thread(std::nullopt, q));
  // Class 0 runs oldest first, so the throwing job comes before the one that reports back.
  submit_engine_job(*q, 0, std::nullopt, [](EngineContext&) { throw std::runtime_error("boom"); });
  std::promise<bool> ran;
  submit_engine_job(*q, 0, std::nullopt, [&](EngineContext&) { ran.set_value(true); });
  auto f = ran.get_future();
  // The bounded wait turns a dead engine into a failure instead of a hang.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(OneShot, ContinuationRunsOnceWithTheValueOrWithNothingWhenDropped) {
  {
    auto [tx, rx] = oneshot::channel<int>();
    std::optional<int> got;
    int calls = 0;
    rx.then([&](std::optional<int> v) {
      got = v;
      ++calls;
    });
    // The continuation must run before send returns, as its results are read right after.
    tx.send(5);
    EXPECT_EQ(got, 5);
    EXPECT_EQ(calls, 1);
  }
  {
    // Starting from 1 tells a call with nothing apart from no call at all.
    std::optional<int> got = 1;
    {
      auto [tx, rx] = oneshot::channel<int>();
      rx.then([&](std::optional<int> v) { got = v; });
    }
    EXPECT_FALSE(got.has_value());
  }
  {
    auto [tx, rx] = oneshot::channel<int>();
    tx.send(3);  // value arrives before the continuation is registered
    std::optional<int> got;
    rx.then([&](std::optional<int> v) { got = v; });
    EXPECT_EQ(got, 3);
  }
}

}  // namespace
}  // namespace qv
