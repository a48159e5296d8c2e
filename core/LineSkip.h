// Counting record separators in bulk, for stretches of text that hold no
// quote: there every line is one record, so skipping k records is finding the
// k-th separator, and marking the separators marks the record ends. Vector
// code where the processor has it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zerbilo {

// Skips up to `count` separators (CR LF when `crlf`, else LF) in [p, end),
// which starts at a record start and holds no quote. Returns the position
// just after the last separator skipped (p when none) and lowers `count` by
// the number skipped.
const char* SkipSeparators(const char* p, const char* end, std::uint64_t& count, bool crlf) noexcept;

// The separators of a stretch read up to its first quote: how many there
// are, where the first and the last end, and where that quote lies.
struct SeparatorTally {
  std::uint64_t count = 0;
  const char* first = nullptr;  // just past the first separator, if any
  const char* last = nullptr;   // just past the last separator, if any
  const char* quote = nullptr;  // the first quote, if any; nothing after it is counted
  bool allEnds = false;         // `ends` holds every separator's end
};

// Tallies the separators (CR LF when `crlf`, else LF) whose last byte lies in
// [p, end); `afterCr` says whether the byte before p is a CR. Where each one
// ends goes to ends[0 ..] as an offset from p, while there is room for
// `room` of them.
SeparatorTally TallySeparators(const char* p, const char* end, bool crlf, bool afterCr, char quote, std::uint32_t* ends,
                               std::size_t room) noexcept;

// The separators of a stretch marked up to its first quote: how many, where
// the last one ends, and where that quote lies.
struct SeparatorMarks {
  std::uint64_t count = 0;
  const char* last = nullptr;   // just past the last separator, if any
  const char* quote = nullptr;  // the first quote, if any; nothing after it is marked
  // Where no quote was met: no byte of the stretch is above 0x7F. (Past a
  // quote it may be false whatever the bytes.)
  bool ascii = true;
};

// Marks the separators (CR LF when `crlf`, else LF) whose last byte lies in
// [p, end), up to the first quote: the bit of byte b is bit (b - base) % 64 of
// bits[(b - base) / 64] (base <= p; the bits are set, never cleared).
// `afterCr` says whether the byte before p is a CR.
SeparatorMarks MarkSeparators(const char* base, const char* p, const char* end, bool crlf, bool afterCr, char quote,
                              std::uint64_t* bits) noexcept;

// How many times `c` occurs in [p, end).
std::size_t CountByte(const char* p, const char* end, char c) noexcept;

// The same in one pass with the question whether a CR or an LF lies in
// [p, end): kLineEndInside if one does.
inline constexpr std::size_t kLineEndInside = ~std::size_t(0);
std::size_t CountByteInLine(const char* p, const char* end, char c) noexcept;

}  // namespace zerbilo
