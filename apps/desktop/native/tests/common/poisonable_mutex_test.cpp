/*
 * Tests PoisonableMutex, which holds a value behind a lock. A guard released by an exception
 * thrown while the guard was held marks the mutex poisoned. Later guards still reach the value and
 * report poisoned(). A guard that is both created and destroyed while an earlier, unrelated
 * exception unwinds leaves the mutex clean. try_lock returns an empty result, and does not block,
 * while another thread holds the lock.
 */
#include "common/poisonable_mutex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace plimo {
namespace {

TEST(PoisonableMutex, ThrowingWhileHoldingPoisonsItButLaterHoldersStillGetTheValue) {
  PoisonableMutex<std::string> m("kept");
  EXPECT_FALSE(m.lock().poisoned());
  try {
    // This guard is destroyed by the throw on the next line, and that is what poisons the mutex.
    auto guard = m.lock();
    throw std::runtime_error("task failed");
  } catch (const std::runtime_error&) {
  }
  auto guard = m.lock();
  EXPECT_TRUE(guard.poisoned());
  EXPECT_EQ(*guard, "kept");
}

TEST(PoisonableMutex, GuardTakenDuringUnwindingOfAnEarlierExceptionStaysClean) {
  PoisonableMutex<int> m(1);
  struct LocksInDestructor {
    PoisonableMutex<int>* m;
    // This destructor runs while the exception from the try block is in flight, so it takes and
    // releases its guard entirely inside the unwinding.
    ~LocksInDestructor() { *m->lock() = 2; }
  };
  try {
    LocksInDestructor l{&m};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  // The guard lived entirely inside the unwinding: it did not fail itself.
  EXPECT_FALSE(m.is_poisoned());
  EXPECT_EQ(*m.lock(), 2);
}

TEST(PoisonableMutex, TryLockNeverWaits) {
  PoisonableMutex<int> m(0);
  auto held = m.lock();
  bool got = true;
  // The attempt is made from another thread so that it meets a lock genuinely held elsewhere.
  // Joining the thread before the check makes the write to got visible.
  std::thread([&] { got = m.try_lock().has_value(); }).join();
  EXPECT_FALSE(got);
}

}  // namespace
}  // namespace plimo
