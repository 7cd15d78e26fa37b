#pragma once
// Lock-free single-producer single-consumer ring of 32-bit float samples.
// push fails when the ring is full, pop fails when it is empty; neither waits,
// locks or allocates, so both ends may be used on real-time threads.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace plimo {

class SampleRingStorage {
 public:
  explicit SampleRingStorage(std::size_t capacity) : slots_(capacity + 1) {}

  bool push(float value) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t next = tail + 1 == slots_.size() ? 0 : tail + 1;
    if (next == head_.load(std::memory_order_acquire)) return false;
    slots_[tail] = value;
    tail_.store(next, std::memory_order_release);
    return true;
  }

  std::optional<float> pop() {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return std::nullopt;
    const float value = slots_[head];
    head_.store(head + 1 == slots_.size() ? 0 : head + 1, std::memory_order_release);
    return value;
  }

  // Pushes as many of `values` as fit, in order; returns how many.
  std::size_t push(std::span<const float> values) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t head = head_.load(std::memory_order_acquire);
    const std::size_t free = (head + slots_.size() - tail - 1) % slots_.size();
    const std::size_t n = std::min(free, values.size());
    const std::size_t first = std::min(n, slots_.size() - tail);
    std::copy_n(values.begin(), first, slots_.begin() + static_cast<std::ptrdiff_t>(tail));
    std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(first), n - first, slots_.begin());
    tail_.store((tail + n) % slots_.size(), std::memory_order_release);
    return n;
  }

  // Pops up to `out.size()` values into `out`, oldest first; returns how many.
  std::size_t pop(std::span<float> out) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t n = std::min(out.size(), waiting(head, tail_.load(std::memory_order_acquire)));
    const std::size_t first = std::min(n, slots_.size() - head);
    std::copy_n(slots_.begin() + static_cast<std::ptrdiff_t>(head), first, out.begin());
    std::copy_n(slots_.begin(), n - first, out.begin() + static_cast<std::ptrdiff_t>(first));
    head_.store((head + n) % slots_.size(), std::memory_order_release);
    return n;
  }

  // Drops up to `count` of the oldest values with one move of the read index;
  // returns how many.
  std::size_t skip(std::size_t count) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t n = std::min(count, waiting(head, tail_.load(std::memory_order_acquire)));
    head_.store((head + n) % slots_.size(), std::memory_order_release);
    return n;
  }

  std::size_t capacity() const { return slots_.size() - 1; }

  // Samples waiting; exact for the consumer (the producer can only add to it).
  std::size_t size() const {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    return waiting(head, tail_.load(std::memory_order_acquire));
  }

 private:
  std::size_t waiting(std::size_t head, std::size_t tail) const {
    return tail >= head ? tail - head : tail + slots_.size() - head;
  }

  std::vector<float> slots_;
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
};

// The producing end. Move-only; releasing it leaves the ring without a producer.
class RingProducer {
 public:
  RingProducer() = default;
  explicit RingProducer(std::shared_ptr<SampleRingStorage> ring) : ring_(std::move(ring)) {}
  RingProducer(const RingProducer&) = delete;
  RingProducer& operator=(const RingProducer&) = delete;
  RingProducer(RingProducer&&) noexcept = default;
  RingProducer& operator=(RingProducer&&) noexcept = default;
  bool push(float value) { return ring_ && ring_->push(value); }
  std::size_t push(std::span<const float> values) { return ring_ ? ring_->push(values) : 0; }
  explicit operator bool() const { return static_cast<bool>(ring_); }
  void reset() { ring_.reset(); }

 private:
  std::shared_ptr<SampleRingStorage> ring_;
};

// The consuming end. Move-only.
class RingConsumer {
 public:
  RingConsumer() = default;
  explicit RingConsumer(std::shared_ptr<SampleRingStorage> ring) : ring_(std::move(ring)) {}
  RingConsumer(const RingConsumer&) = delete;
  RingConsumer& operator=(const RingConsumer&) = delete;
  RingConsumer(RingConsumer&&) noexcept = default;
  RingConsumer& operator=(RingConsumer&&) noexcept = default;
  std::optional<float> pop() { return ring_ ? ring_->pop() : std::nullopt; }
  std::size_t pop(std::span<float> out) { return ring_ ? ring_->pop(out) : 0; }
  std::size_t skip(std::size_t count) { return ring_ ? ring_->skip(count) : 0; }
  std::size_t available() const { return ring_ ? ring_->size() : 0; }
  explicit operator bool() const { return static_cast<bool>(ring_); }
  void reset() { ring_.reset(); }

 private:
  std::shared_ptr<SampleRingStorage> ring_;
};

inline std::pair<RingProducer, RingConsumer> make_sample_ring(std::size_t capacity) {
  auto storage = std::make_shared<SampleRingStorage>(capacity);
  return {RingProducer(storage), RingConsumer(storage)};
}

}  // namespace plimo
