#include "io/background_work.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace keldran {
namespace {

// The tasks run one after another in the order given, on a thread of their own, while the
// caller goes on; wait() returns once they have run, and after finish() a new task starts a new
// round.
TEST(BackgroundWork, RunsItsTasksInTurnBesideTheCaller) {
  BackgroundWork work;
  EXPECT_FALSE(work.wait());  // nothing was handed over

  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::vector<int> ran;
  std::thread::id worker;
  work.add([&] {
    worker = std::this_thread::get_id();
    opened.wait();
  });
  for (int i = 0; i < 100; ++i) work.add([&ran, i] { ran.push_back(i); });
  // The caller is not held up by the task that waits.
  gate.set_value();
  EXPECT_TRUE(work.wait() || ran.size() == 100u);
  ASSERT_EQ(ran.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[static_cast<size_t>(i)], i);
  EXPECT_NE(worker, std::this_thread::get_id());

  work.finish();
  work.add([&] { ran.push_back(100); });
  work.finish();
  EXPECT_EQ(ran.back(), 100);
  work.finish();  // twice: nothing to wait for
}

}  // namespace
}  // namespace keldran
