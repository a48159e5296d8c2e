// Checks the text of every 32-bit float (all 2^32 bit patterns) against
// snprintf("%.7G"), on the threads given (default 8): a few minutes, so it
// is run by hand after a change to the float text, not by the tests.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "NumberText.h"

int main(int argc, char** argv) {
  const unsigned threads = argc > 1 ? unsigned(std::atoi(argv[1])) : 8u;
  if (threads == 0) {
    std::fprintf(stderr, "usage: zerbilo-all-floats [THREADS]\n");
    return 2;
  }
  std::atomic<std::uint64_t> mismatches{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (std::uint64_t i = t; i < (std::uint64_t(1) << 32); i += threads) {
        const auto bits = std::uint32_t(i);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        char ours[zerbilo::kFloatTextMax], theirs[64];
        const std::size_t n = zerbilo::FormatFloat(f, ours);
        const int m = std::snprintf(theirs, sizeof theirs, "%.7G", double(f));
        if (std::size_t(m) != n || std::memcmp(ours, theirs, n) != 0) {
          if (++mismatches <= 20) std::printf("%08x: %.*s, printf %s\n", unsigned(bits), int(n), ours, theirs);
        }
      }
    });
  }
  for (auto& thread : pool) thread.join();
  std::printf("%llu of 4294967296 floats differ\n", static_cast<unsigned long long>(mismatches.load()));
  return mismatches == 0 ? 0 : 1;
}
