// The bulk line skip against a byte-by-byte count: separators that straddle
// the vector width, CRs and LFs on their own, counts that end inside a
// vector, and runs that hold fewer separators than asked for.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "LineSkip.h"

namespace zerbilo {
namespace {

// What SkipSeparators must do, one byte at a time.
const char* Reference(const char* p, const char* end, std::uint64_t& count, bool crlf) {
  const char* last = p;
  bool afterCr = false;
  for (; p < end && count > 0; ++p) {
    if (*p == '\n' && (!crlf || afterCr)) {
      --count;
      last = p + 1;
    }
    afterCr = *p == '\r';
  }
  return last;
}

TEST(LineSkip, AgreesWithAByteByByteCount) {
  std::mt19937 rng(20261222);
  for (int round = 0; round < 20000; ++round) {
    // Up to 300 bytes, mostly text with CR and LF scattered in, so that CR LF
    // pairs fall on every offset of the 16- and 64-byte vectors.
    std::string text(rng() % 300, 'x');
    for (char& c : text) {
      const auto r = rng() % 10;
      c = r < 2 ? '\r' : r < 4 ? '\n' : 'x';
    }
    for (bool crlf : {true, false}) {
      const std::uint64_t want = rng() % 40;
      std::uint64_t expectedLeft = want, left = want;
      const char* end = text.data() + text.size();
      const char* expected = Reference(text.data(), end, expectedLeft, crlf);
      const char* got = SkipSeparators(text.data(), end, left, crlf);
      ASSERT_EQ(got - text.data(), expected - text.data())
          << "crlf " << crlf << " want " << want << " in " << ::testing::PrintToString(text);
      ASSERT_EQ(left, expectedLeft);
    }
  }
}

TEST(LineSkip, CountByteCountsEveryOccurrence) {
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    std::string text(rng() % 200, 'a');
    std::size_t commas = 0;
    for (char& c : text) {
      if (rng() % 3 == 0) {
        c = ',';
        ++commas;
      }
    }
    ASSERT_EQ(CountByte(text.data(), text.data() + text.size(), ','), commas) << text;
  }
}

}  // namespace
}  // namespace zerbilo
