#include "io/background_work.h"

#include <utility>

namespace keldran {

void BackgroundWork::add(std::function<void()> task) {
  bool idle = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    idle = idle_;
  }
  if (!thread_.joinable()) {
    closing_ = false;
    thread_ = std::thread([this] { work(); });
  } else if (idle) {
    // A thread at work takes every task waiting when it is done with those it took.
    wake_.notify_one();
  }
}

bool BackgroundWork::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto settled = [this] { return !thread_.joinable() || (idle_ && tasks_.empty()); };
  if (settled()) return false;
  done_.wait(lock, settled);
  return true;
}

void BackgroundWork::finish() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void BackgroundWork::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    idle_ = true;
    if (tasks_.empty()) done_.notify_all();
    wake_.wait(lock, [this] { return closing_ || !tasks_.empty(); });
    idle_ = false;
    if (tasks_.empty()) return;  // closing, and nothing is left
    // Every task waiting is taken at once, so that adding the next ones costs no wake-up.
    std::deque<std::function<void()>> taken = std::exchange(tasks_, {});
    lock.unlock();
    for (const std::function<void()>& task : taken) task();
    lock.lock();
  }
}

}  // namespace keldran
