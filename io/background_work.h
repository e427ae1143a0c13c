// Work that goes on beside the caller's: a thread of its own runs the tasks handed to it, one
// after another in the order given, while the caller goes on; finish() waits for them. A task
// must touch nothing the caller uses meanwhile, and keeps its own failures for the caller to
// read after finish().
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace keldran {

class BackgroundWork {
 public:
  BackgroundWork() = default;
  ~BackgroundWork() { finish(); }
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  // Hands `task` to the thread, which the first task of a round starts.
  void add(std::function<void()> task);

  // Waits until every task handed over has run; the thread stays for the next ones. True when
  // there was one still to run or running, which the caller waited for.
  bool wait();

  // Waits until every task handed over has run, and lets the thread go. The next add() starts
  // a new round.
  void finish();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;  // the thread has run every task handed over
  std::deque<std::function<void()>> tasks_;
  bool closing_ = false;
  bool idle_ = false;  // the thread waits for a task
  std::thread thread_;
};

}  // namespace keldran
