// The record index against a plain list of the same offsets: steps that a
// byte holds and steps that it does not, anywhere in a group, offsets past
// 4 GiB, entries taken off across groups, and a fill side by side in pieces
// that cut groups anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "RecordRows.h"

namespace zerbilo::test {
namespace {

// Ascending offsets: `count` steps drawn up to `maxStep`, one in `longEvery`
// of them (when set) `longStep` instead, from `start` on.
std::vector<std::uint64_t> Offsets(std::size_t count, std::uint64_t start, std::uint32_t maxStep, std::size_t longEvery,
                                   std::uint64_t longStep, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint64_t> o{start};
  for (std::size_t i = 1; i < count; ++i) {
    const std::uint64_t step = longEvery && rng() % longEvery == 0 ? longStep : rng() % (maxStep + 1);
    o.push_back(o.back() + step);
  }
  return o;
}

void ExpectSame(const RecordIndex& index, const std::vector<std::uint64_t>& want) {
  ASSERT_EQ(index.size(), want.size());
  int wrong = 0;
  for (std::size_t i = 0; i < want.size() && wrong < 5; ++i) {
    if (index[i] != want[i]) {
      ++wrong;
      ADD_FAILURE() << "entry " << i << ": " << index[i] << " instead of " << want[i];
    }
    if (i + 1 < want.size()) {
      std::uint64_t a = 0, b = 0;
      index.Pair(i, a, b);
      if (a != want[i] || b != want[i + 1]) {
        ++wrong;
        ADD_FAILURE() << "pair at " << i << ": " << a << ", " << b;
      }
    }
  }
}

const struct IndexCase {
  const char* name;
  std::size_t count;
  std::uint64_t start;
  std::uint32_t maxStep;
  std::size_t longEvery;
  std::uint64_t longStep;
} kIndexCases[] = {
    {"short records", 1000, 0, 120, 0, 0},
    {"steps up to a byte's most", 1000, 0, 255, 0, 0},
    {"one step of 256 now and then", 2000, 0, 80, 97, 256},
    {"most groups with a long step", 3000, 0, 80, 9, 70000},
    {"empty records", 500, 0, 1, 0, 0},
    {"past 4 GiB", 1500, (std::uint64_t(1) << 32) - 20000, 100, 50, std::uint64_t(3) << 30},
    {"one entry", 1, 7, 0, 0, 0},
    {"exactly a group", RecordIndex::kGroup, 0, 255, 5, 300},
};

TEST(RecordIndex, EntriesPushedReadBack) {
  for (const IndexCase& c : kIndexCases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint64_t> want = Offsets(c.count, c.start, c.maxStep, c.longEvery, c.longStep, 1);
    RecordIndex index;
    for (const std::uint64_t o : want) index.push_back(o);
    ExpectSame(index, want);
  }
}

TEST(RecordIndex, EntriesTakenOffAndPushedAgain) {
  for (const IndexCase& c : kIndexCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint64_t> want = Offsets(c.count, c.start, c.maxStep, c.longEvery, c.longStep, 2);
    RecordIndex index;
    for (const std::uint64_t o : want) index.push_back(o);
    // Back past a group's start, then on with other steps.
    const std::size_t back = std::min<std::size_t>(want.size() - 1, RecordIndex::kGroup + 3);
    for (std::size_t i = 0; i < back; ++i) index.pop_back();
    want.resize(want.size() - back);
    ExpectSame(index, want);
    for (std::size_t i = 0; i < 2 * RecordIndex::kGroup; ++i) {
      want.push_back(want.back() + (i % 7 == 3 ? 1000 : i));
      index.push_back(want.back());
    }
    ExpectSame(index, want);
  }
}

TEST(RecordIndex, FilledSideBySideInPieces) {
  for (const IndexCase& c : kIndexCases) {
    for (const unsigned seed : {3u, 4u, 5u}) {
      SCOPED_TRACE(c.name);
      const std::vector<std::uint64_t> want = Offsets(c.count, c.start, c.maxStep, c.longEvery, c.longStep, seed);
      // Pieces of 1 to 70 entries, each given relative to its first offset
      // (within 4 GiB of it, as a piece of text is).
      std::mt19937 rng(seed);
      std::vector<std::pair<std::size_t, std::size_t>> pieces;
      for (std::size_t a = 0; a < want.size();) {
        std::size_t n = 1;
        for (const std::size_t most = std::min<std::size_t>(want.size() - a, 1 + rng() % 70);
             n < most && want[a + n] - want[a] < (std::uint64_t(1) << 32);) {
          ++n;
        }
        pieces.emplace_back(a, n);
        a += n;
      }
      std::shuffle(pieces.begin(), pieces.end(), rng);
      RecordIndex index;
      {
        RecordIndex::Filler filler(index, want.size());
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < 3; ++t) {
          threads.emplace_back([&, t] {
            for (std::size_t p = t; p < pieces.size(); p += 3) {
              const auto [first, n] = pieces[p];
              std::vector<std::uint32_t> rel;
              for (std::size_t i = first; i < first + n; ++i) rel.push_back(std::uint32_t(want[i] - want[first]));
              filler.Fill(first, want[first], rel.data(), n);
            }
          });
        }
        for (std::thread& t : threads) t.join();
      }
      ExpectSame(index, want);
      // The index goes on entry by entry after a fill.
      std::vector<std::uint64_t> more = want;
      for (std::size_t i = 0; i < 40; ++i) {
        more.push_back(more.back() + (i == 20 ? 5000 : 3));
        index.push_back(more.back());
      }
      ExpectSame(index, more);
    }
  }
}

}  // namespace
}  // namespace zerbilo::test
