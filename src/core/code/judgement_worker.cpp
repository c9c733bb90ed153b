/*
 * Runs judgements on one long-lived thread and hands each verdict back to the coroutine that
 * awaits it. judgeOffThread() packs the text and the judge into a job that fulfils a promise;
 * post() queues it for run(), and when post() refuses, the caller runs the same job itself, so the
 * future is finished either way. One mutex guards the queue, the thread handle and the stopping
 * flag; jobs run outside it.
 */
#include "core/code/judgement_worker.h"

#include <QFuture>
#include <QPromise>

#include <QCoro/QCoroFuture>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/code/danger_judge.h"

namespace q7 {

namespace {

constexpr std::size_t kMostQueued = 256;

class Worker {
 public:
  ~Worker() { stop(); }

  bool start() {
    std::lock_guard lock(mutex);
    if (thread.joinable()) return true;
    stopping = false;
    try {
      thread = std::thread([this] { run(); });
    } catch (const std::system_error &) {
      return false;  // no thread to be had: judgements run inline
    }
    return true;
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      if (!thread.joinable()) return;
      stopping = true;
    }
    wake.notify_all();
    // Joined without the lock: run() takes the same mutex to empty the queue, so holding it here
    // would deadlock.
    thread.join();
    std::lock_guard lock(mutex);
    thread = std::thread();
  }

  bool running() {
    std::lock_guard lock(mutex);
    return thread.joinable() && !stopping;
  }

  // Whether the job was queued; when not, the caller runs it.
  bool post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex);
      if (!thread.joinable() || stopping || jobs.size() >= kMostQueued) return false;
      jobs.push_back(std::move(job));
    }
    wake.notify_one();
    return true;
  }

 private:
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  std::thread thread;
  bool stopping = false;

  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping || !jobs.empty(); });
        // Tests the queue, not the flag: a stop with jobs left goes on popping until none waits,
        // so no awaiting coroutine is left without its verdict.
        if (jobs.empty()) return;  // stopping, and nothing waits
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
    }
  }
};

Worker &worker() {
  static Worker one;
  return one;
}

QCoro::Task<DangerVerdict> judgeOffThread(QString text, DangerVerdict (*judge)(QStringView)) {
  // Shared because std::function needs a copyable job and a QPromise can only be moved.
  auto promise = std::make_shared<QPromise<DangerVerdict>>();
  QFuture<DangerVerdict> future = promise->future();
  promise->start();
  auto job = [promise, text = std::move(text), judge] {
    promise->addResult(judge(text));
    promise->finish();
  };
  // post() gets a copy, so the job is still whole when it has to run here instead.
  if (!worker().post(job)) job();
  DangerVerdict verdict = co_await future;
  co_return verdict;
}

}  // namespace

bool startJudgementWorker() { return worker().start(); }

void stopJudgementWorker() { worker().stop(); }

bool judgementWorkerRunning() { return worker().running(); }

QCoro::Task<DangerVerdict> judgeCommandOffThread(QString text) {
  QCoro::Task<DangerVerdict> judging = judgeOffThread(std::move(text), &judgeCommand);
  DangerVerdict verdict = co_await judging;
  co_return verdict;
}

QCoro::Task<DangerVerdict> judgeScriptOffThread(QString text) {
  QCoro::Task<DangerVerdict> judging = judgeOffThread(std::move(text), &judgeScript);
  DangerVerdict verdict = co_await judging;
  co_return verdict;
}

}  // namespace q7
