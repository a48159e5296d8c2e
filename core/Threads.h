// Sharing work out to threads. Where the system refuses a thread, its share
// runs on the calling thread instead: fewer threads, the same result.
#pragma once

#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace zerbilo {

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
