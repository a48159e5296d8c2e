// Tools of the threads that meet in rounds (FileSkim): a barrier that spins
// a while before it sleeps, and a thread that writes one round's output
// while the next is made.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "AddressWait.h"

namespace zerbilo {

// A barrier for the rounds' steps, a millisecond or so apart. A thread that
// waits spins a while before it sleeps: waking threads that sleep costs each
// step a quarter of a millisecond on a virtual machine, a fifth of the
// step. While spinning it yields, so that a thread that shares its processor
// can get on. With more threads than processors to spin on (`spin` false),
// a waiting thread sleeps at once: spinning would only hold up the thread
// that the others wait for.
class SpinBarrier {
 public:
  SpinBarrier(std::ptrdiff_t count, bool spin) : count_(count), spin_(spin), left_(count) {}

  void arrive_and_wait() {
    const std::uint32_t phase = phase_.load(std::memory_order_acquire);
    if (left_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      // The last to arrive starts the next phase.
      left_.store(count_, std::memory_order_relaxed);
      phase_.fetch_add(1, std::memory_order_release);
      WakeAllWaiting(phase_);
      return;
    }
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (unsigned i = 1; spin_; ++i) {
      if (phase_.load(std::memory_order_acquire) != phase) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
      if (i % 256 == 0) {
        if (std::chrono::steady_clock::now() > until) break;
        std::this_thread::yield();
      }
    }
    WaitWhileEqual(phase_, phase);
  }

 private:
  static constexpr std::chrono::microseconds kSpin{1000};
  const std::ptrdiff_t count_;
  const bool spin_;
  std::atomic<std::ptrdiff_t> left_;
  std::atomic<std::uint32_t> phase_{0};
};

// Writes the output of a round on a thread of its own while the next rounds
// are made; where no thread can be had, at once. `write` tells whether the
// output is still good after it; the others learn that through Good(), not
// from the output, which the writing thread may be changing.
class RoundWriter {
 public:
  explicit RoundWriter(std::function<bool(int)> write) : write_(std::move(write)) {
    try {
      thread_ = std::thread([this] { Work(); });
    } catch (const std::system_error&) {
    }
  }
  ~RoundWriter() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  // Has the output of the rounds of `parity` (0 or 1) written.
  void Post(int parity) {
    if (!thread_.joinable()) {
      good_ = write_(parity) && good_;
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    due_[parity] = true;
    changed_.notify_all();
  }
  // Returns once the output of `parity` is written.
  void Wait(int parity) {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait(lock, [&] { return !due_[parity]; });
  }
  // False once a write left the output failed.
  bool Good() {
    std::lock_guard<std::mutex> lock(mu_);
    return good_;
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> lock(mu_);
    for (int next = 0;; next ^= 1) {
      // Rounds alternate, so their output is due in turn.
      changed_.wait(lock, [&] { return stop_ || due_[next]; });
      if (!due_[next]) return;
      lock.unlock();
      const bool good = write_(next);
      lock.lock();
      good_ = good && good_;
      due_[next] = false;
      changed_.notify_all();
    }
  }

  std::function<bool(int)> write_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool due_[2] = {false, false};
  bool stop_ = false;
  bool good_ = true;
};

}  // namespace zerbilo
