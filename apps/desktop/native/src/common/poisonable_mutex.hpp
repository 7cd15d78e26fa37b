#pragma once
// A mutex that remembers when a holder left it by an exception ("poisoned").
// Later holders still get the lock and can see the mark, as callers decide what a
// poisoned value means to them.
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace plimo {

template <class T>
class PoisonableMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_lock_(other.exceptions_at_lock_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_at_lock_) owner_->poisoned_ = true;
    }
    bool poisoned() const { return owner_->poisoned_; }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class PoisonableMutex;
    Guard(PoisonableMutex* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_at_lock_(std::uncaught_exceptions()) {}
    PoisonableMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_lock_;
  };

  PoisonableMutex() = default;
  explicit PoisonableMutex(T value) : value_(std::move(value)) {}
  PoisonableMutex(const PoisonableMutex&) = delete;
  PoisonableMutex& operator=(const PoisonableMutex&) = delete;

  // Waits for the lock; check `poisoned()` on the guard.
  Guard lock() { return Guard(this, std::unique_lock<std::mutex>(mutex_)); }
  // Never waits: empty when another thread holds the lock.
  std::optional<Guard> try_lock() {
    std::unique_lock<std::mutex> l(mutex_, std::try_to_lock);
    if (!l.owns_lock()) return std::nullopt;
    return Guard(this, std::move(l));
  }
  bool is_poisoned() const { return poisoned_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace plimo
