// The bulk line skip against a byte-by-byte count: separators that straddle
// the vector width, CRs and LFs on their own, counts that end inside a
// vector, and runs that hold fewer separators than asked for.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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

TEST(LineSkip, TallyAndMarksAgreeWithAByteByByteScan) {
  // Quotes, CRs and LFs on every offset of the vectors; a byte before the
  // stretch that may be a CR; room for all the ends, for some, or none; a
  // stretch that starts past the marks' base, on any offset of a word.
  std::mt19937 rng(42);
  for (int round = 0; round < 20000; ++round) {
    std::string text(1 + rng() % 300, 'x');
    const bool withQuote = rng() % 4 == 0;
    for (char& c : text) {
      const auto r = rng() % 10;
      c = r < 2 ? '\r' : r < 4 ? '\n' : 'x';
    }
    if (withQuote) text[rng() % text.size()] = '"';
    const std::size_t skip = rng() % 2 == 0 ? 0 : rng() % 70;
    const std::string held = std::string(skip, 'x') + text;
    for (bool crlf : {true, false}) {
      const bool afterCr = rng() % 2 == 0;
      const char* base = held.data();
      const char* p = base + skip;
      const char* end = p + text.size();
      // The reference: every separator end up to the first quote.
      std::vector<std::uint32_t> expected;
      const char* quote = nullptr;
      bool cr = afterCr;
      for (const char* q = p; q < end; ++q) {
        if (*q == '"') {
          quote = q;
          break;
        }
        if (*q == '\n' && (!crlf || cr)) expected.push_back(std::uint32_t(q + 1 - p));
        cr = *q == '\r';
      }
      SCOPED_TRACE(::testing::Message() << "crlf " << crlf << " afterCr " << afterCr << " skip " << skip << " in "
                                        << ::testing::PrintToString(text));
      const std::size_t room = rng() % 3 == 0 ? rng() % (expected.size() + 1) : expected.size() + 5;
      std::vector<std::uint32_t> ends(room + 1, 0xDEAD);
      const SeparatorTally t = TallySeparators(p, end, crlf, afterCr, '"', ends.data(), room);
      ASSERT_EQ(t.count, expected.size());
      ASSERT_EQ(t.quote, quote);
      ASSERT_EQ(t.first, expected.empty() ? nullptr : p + expected.front());
      ASSERT_EQ(t.last, expected.empty() ? nullptr : p + expected.back());
      ASSERT_EQ(t.allEnds, expected.size() <= room);
      if (t.allEnds) {
        ASSERT_EQ(std::vector<std::uint32_t>(ends.begin(), ends.begin() + long(t.count)), expected);
      }
      ASSERT_EQ(ends[room], 0xDEADu) << "wrote past the room given";

      // The same separators as bits, each at its last byte, from `base`.
      std::vector<std::uint64_t> bits(held.size() / 64 + 2, 0);
      const SeparatorMarks m = MarkSeparators(base, p, end, crlf, afterCr, '"', bits.data());
      ASSERT_EQ(m.count, expected.size());
      ASSERT_EQ(m.quote, quote);
      ASSERT_EQ(m.last, expected.empty() ? nullptr : p + expected.back());
      std::vector<std::uint32_t> marked;
      for (std::size_t i = 0; i < bits.size() * 64; ++i) {
        if ((bits[i / 64] >> (i % 64)) & 1) marked.push_back(std::uint32_t(i + 1 - skip));
      }
      ASSERT_EQ(marked, expected);
    }
  }
}

TEST(LineSkip, CountByteCountsEveryOccurrence) {
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    // Long enough, now and then, for the vector count's lane sums to fill.
    std::string text(round % 50 == 0 ? 5000 + rng() % 3000 : rng() % 200, 'a');
    std::size_t commas = 0;
    for (char& c : text) {
      if (rng() % 3 == 0) {
        c = ',';
        ++commas;
      }
    }
    ASSERT_EQ(CountByte(text.data(), text.data() + text.size(), ','), commas) << text;
    // The same bytes amid others: those before and after are not counted.
    const std::string amid = ",,,,,,,,,,,,,,,," + text + ",,,,,,,,,,,,,,,,";
    ASSERT_EQ(CountByte(amid.data() + 16, amid.data() + 16 + text.size(), ','), commas) << text;
  }
}

TEST(LineSkip, CountByteInLineTellsALineEndAnywhere) {
  // The count where no CR or LF lies in the text; a CR or an LF at any place
  // (in the vector part, in a later block of lane sums, in the tail) is told.
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    std::string text(round % 40 == 0 ? 4080 + rng() % 3000 : rng() % 100, 'a');
    std::size_t commas = 0;
    for (char& c : text) {
      if (rng() % 4 == 0) {
        c = ',';
        ++commas;
      }
    }
    const char* const b = text.data();
    ASSERT_EQ(CountByteInLine(b, b + text.size(), ','), commas) << text;
    if (text.empty()) continue;
    const std::size_t at = rng() % text.size();
    text[at] = round % 2 ? '\r' : '\n';
    EXPECT_EQ(CountByteInLine(b, b + text.size(), ','), kLineEndInside) << "at " << at << " of " << text.size();
    // Past the end of the range it does not count.
    EXPECT_NE(CountByteInLine(b, b + at, ','), kLineEndInside) << "at " << at;
  }
}

}  // namespace
}  // namespace zerbilo
