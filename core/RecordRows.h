// The rows of a table read from a text, kept as that text's records: its
// bytes and where each record starts (RecordIndex, about a byte a record). A row's
// cells are found in its record when they are asked for; a field that
// lies in the text whole is a view of it, and the few values that had to be
// unescaped (a doubled quote, bytes after a closing quote) were made once,
// when the table was read, into the table's side store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "RecordReader.h"

namespace zerbilo {

// Ascending offsets in groups of 32: a group's first offset in full and,
// for each entry, its distance from the one before in a byte (1.25 bytes an
// entry where records are shorter than 256 bytes); a group with a longer
// step keeps its offsets in full instead. Entry i is the first offset plus
// the steps of its group up to i.
class RecordIndex {
 public:
  static constexpr std::size_t kGroup = 32;

  std::size_t size() const noexcept { return size_; }
  std::uint64_t operator[](std::size_t i) const noexcept {
    const std::uint64_t head = heads_[i / kGroup];
    if (head & kFull) return full_[std::size_t(head & ~kFull) + i % kGroup];
    return head + StepSum(steps_.data() + i / kGroup * kGroup, i % kGroup);
  }
  // Entries i and i + 1.
  void Pair(std::size_t i, std::uint64_t& a, std::uint64_t& b) const noexcept {
    const std::uint64_t head = heads_[i / kGroup];
    if ((i + 1) % kGroup == 0 || (head & kFull)) {
      a = (*this)[i];
      b = (*this)[i + 1];
      return;
    }
    a = head + StepSum(steps_.data() + i / kGroup * kGroup, i % kGroup);
    b = a + steps_[i + 1];
  }
  void push_back(std::uint64_t offset);
  void pop_back() noexcept;
  void reserve(std::size_t n) {
    heads_.reserve(Groups(n));
    steps_.reserve(Groups(n) * kGroup);
  }
  // The bytes the index takes.
  std::size_t Bytes() const noexcept {
    return heads_.capacity() * sizeof(std::uint64_t) + steps_.capacity() + full_.capacity() * sizeof(std::uint64_t);
  }

  class Filler;

 private:
  static constexpr std::uint64_t kFull = std::uint64_t(1) << 63;  // a head: the group is in full_ from there
  static std::size_t Groups(std::size_t n) noexcept { return (n + kGroup - 1) / kGroup; }
  // p[0] + ... + p[k]: a group's steps up to entry k (p[0] is 0).
  static std::uint64_t StepSum(const std::uint8_t* p, std::size_t k) noexcept {
#if defined(__SSE2__)
    // The bytes past k masked off, the rest summed as two halves.
    const __m128i kk = _mm_set1_epi8(char(k));
    const __m128i lo =
        _mm_andnot_si128(_mm_cmpgt_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), kk),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const __m128i hi = _mm_andnot_si128(
        _mm_cmpgt_epi8(_mm_setr_epi8(16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31), kk),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    const __m128i sums = _mm_add_epi64(_mm_sad_epu8(lo, _mm_setzero_si128()), _mm_sad_epu8(hi, _mm_setzero_si128()));
    return std::uint64_t(_mm_cvtsi128_si64(sums)) + std::uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#else
    std::uint64_t sum = 0;
    for (std::size_t j = 1; j <= k; ++j) sum += p[j];
    return sum;
#endif
  }
  // Group g as the offsets o[0 .. m).
  void SetGroup(std::size_t g, const std::uint64_t* o, std::size_t m);
  // Group g's offsets into full_, for a step that a byte does not hold.
  void MakeFull(std::size_t g);

  std::vector<std::uint64_t> heads_;
  std::vector<std::uint8_t> steps_;  // kGroup a group, so that a group's steps are read at once
  std::vector<std::uint64_t> full_;  // kGroup a group kept in full
  std::size_t size_ = 0;
  std::uint64_t last_ = 0;
};

// Fills an index side by side: n entries, each given once by a Fill of
// consecutive entries, in any order and on any thread; the index is whole
// when the filler goes.
class RecordIndex::Filler {
 public:
  Filler(RecordIndex& index, std::size_t n);
  ~Filler();
  Filler(const Filler&) = delete;
  Filler& operator=(const Filler&) = delete;
  // Entries [first, first + count) are base + rel[0 ..].
  void Fill(std::size_t first, std::uint64_t base, const std::uint32_t* rel, std::size_t count);

 private:
  // A group whose entries come from more than one Fill, until it has them all.
  struct Partial {
    std::size_t group = 0, given = 0;
    std::uint64_t offsets[kGroup];
  };
  RecordIndex& index_;
  std::mutex lock_;  // over partial_ and the index's full_
  std::vector<Partial> partial_;
};

struct RecordRows {
  std::string_view text;   // the records, within the source bytes
  std::uint64_t base = 0;  // where `text` starts in the source bytes
  Syntax syn;
  RecordIndex starts;  // record r is text[starts[r], starts[r + 1]); one entry more than records
  struct Unescaped {
    std::uint32_t row, field;  // from 0
    std::uint64_t offset;      // in the side store
    std::uint32_t length;
  };
  std::vector<Unescaped> unescaped;  // ordered by row, then field

  std::size_t Records() const noexcept { return starts.size() - 1; }
  // Record r's bytes, the separator that ends it included.
  std::string_view Record(std::size_t r) const noexcept {
    std::uint64_t a, b;
    starts.Pair(r, a, b);
    return text.substr(a, b - a);
  }
  // Where field `field` of record `row` was put when it was unescaped.
  const Unescaped* FindUnescaped(std::uint32_t row, std::uint32_t field) const noexcept;
};

}  // namespace zerbilo
