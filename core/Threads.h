// Threads: how many a command may use, and sharing work out to them. The
// count is decided in one place, UsableThreads, which each front end asks
// once and hands to the core in its options; the core's own defaults are a
// single thread. Where the system refuses a thread, its share runs on the
// calling thread instead: fewer threads, the same result.
#pragma once

#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace zerbilo {

// The CPUs this process may run on: its affinity mask, lowered to a cgroup
// CPU quota where one is set, and to what a limit on address space leaves
// room for (every thread's stack and malloc arena count against it). At
// least 1.
unsigned UsableThreads() noexcept;

// The memory that the state of a command's threads may take together,
// beside what it holds once: records of a million columns are thinned on
// fewer threads rather than in more memory.
constexpr std::size_t kThreadsMemory = std::size_t(24) << 20;

// How many of `threads` may each hold `each` bytes of their own when
// `once` bytes are held besides, within kThreadsMemory; 0 when not even one
// fits.
unsigned ThreadsWithin(std::size_t each, std::size_t once, unsigned threads) noexcept;

// Runs task(0) .. task(n - 1) and returns when all are done: task(0) on the
// calling thread, the others on threads of their own where possible.
template <class Task>
void RunShares(std::size_t n, const Task& task) {
  std::vector<std::thread> threads;
  std::vector<std::size_t> refused;
  for (std::size_t i = 1; i < n; ++i) {
    try {
      threads.emplace_back([&task, i] { task(i); });
    } catch (const std::system_error&) {
      refused.push_back(i);
    }
  }
  task(0);
  for (std::size_t i : refused) task(i);
  for (auto& t : threads) t.join();
}

}  // namespace zerbilo
