// How many threads a command may use follows the CPUs the process may run
// on, not the machine's: a process pinned to fewer CPUs gets fewer threads.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "Threads.h"

namespace zerbilo::test {
namespace {

// UsableThreads in a child pinned to the first `cpus` CPUs it may use now.
int ThreadsPinnedTo(int cpus) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    cpu_set_t mine, pinned;
    CPU_ZERO(&pinned);
    if (::sched_getaffinity(0, sizeof mine, &mine) != 0) _exit(255);
    for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < cpus; ++c) {
      if (CPU_ISSET(c, &mine)) CPU_SET(c, &pinned), ++taken;
    }
    if (::sched_setaffinity(0, sizeof pinned, &pinned) != 0) _exit(254);
    _exit(int(UsableThreads()));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UsableThreads, FollowTheAffinityMask) {
  cpu_set_t mine;
  ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
  const int available = CPU_COUNT(&mine);
  EXPECT_EQ(ThreadsPinnedTo(1), 1);
  if (available >= 2) {
    EXPECT_EQ(ThreadsPinnedTo(2), 2);
  }
  EXPECT_LE(int(UsableThreads()), available);
  EXPECT_GE(UsableThreads(), 1u);
}

TEST(RunShares, RunsEveryShareOnce) {
  std::atomic<int> seen[5] = {};
  RunShares(5, [&](std::size_t i) { ++seen[i]; });
  for (const auto& s : seen) EXPECT_EQ(s.load(), 1);
}

}  // namespace
}  // namespace zerbilo::test
