// The one decision of how many threads a command may use.
#include "Threads.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace zerbilo {
namespace {

unsigned AffinityCpus() noexcept {
  for (int cpus = CPU_SETSIZE;; cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (!set) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int r = ::sched_getaffinity(0, size, set);
    const int count = r == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (r == 0) return unsigned(std::max(count, 1));
    if (errno != EINVAL || cpus >= (1 << 20)) break;  // EINVAL: more CPUs than the set holds
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// The whole CPUs a cgroup quota allows (rounded up), or 0 where none is set:
// cgroup v2's cpu.max of this process's group and its parents, or v1's
// cfs quota.
unsigned QuotaCpus() {
  double cpus = 0;
  auto take = [&cpus](double quota, double period) {
    if (quota > 0 && period > 0 && (cpus == 0 || quota / period < cpus)) cpus = quota / period;
  };
  std::ifstream groups("/proc/self/cgroup");
  for (std::string line; std::getline(groups, line);) {
    if (line.rfind("0::", 0) == 0) {
      for (std::string path = line.substr(3);;) {
        std::ifstream max("/sys/fs/cgroup" + path + "/cpu.max");
        std::string quota;
        double period = 0;
        if (max >> quota >> period && quota != "max") take(std::atof(quota.c_str()), period);
        if (path.empty() || path == "/") break;
        path.erase(path.find_last_of('/'));
      }
    }
  }
  std::ifstream quota("/sys/fs/cgroup/cpu/cpu.cfs_quota_us"), period("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
  double q = 0, p = 0;
  if (quota >> q && period >> p) take(q, p);
  return cpus > 0 ? unsigned(std::max(1.0, std::ceil(cpus))) : 0;
}

// Threads that fit in a limit on address space: about 80 MB each beside
// 96 MB for the rest; 0 where there is no limit.
unsigned AddressSpaceThreads() noexcept {
  struct rlimit rl {};
  if (::getrlimit(RLIMIT_AS, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 0;
  const std::uint64_t mb = std::uint64_t(rl.rlim_cur) >> 20;
  return mb > 96 ? unsigned(std::min<std::uint64_t>((mb - 96) / 80 + 1, 1u << 16)) : 1;
}

}  // namespace

unsigned UsableThreads() noexcept {
  unsigned n = AffinityCpus();
  try {
    if (const unsigned quota = QuotaCpus(); quota > 0) n = std::min(n, quota);
  } catch (...) {
    // Unreadable cgroup files: the affinity mask alone.
  }
  if (const unsigned room = AddressSpaceThreads(); room > 0) n = std::min(n, room);
  return std::max(n, 1u);
}

unsigned ThreadsWithin(std::size_t each, std::size_t once, unsigned threads) noexcept {
  if (once >= kThreadsMemory) return 0;
  const std::size_t room = kThreadsMemory - once;
  if (each == 0) return threads;
  return unsigned(std::min<std::size_t>(room / each, threads));
}

}  // namespace zerbilo
