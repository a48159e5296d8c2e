// Counting record separators in bulk, for stretches of text that hold no
// quote: there every line is one record, so skipping k records is finding the
// k-th separator. Vector code where the processor has it.
#pragma once

#include <cstdint>

namespace zerbilo {

// Skips up to `count` separators (CR LF when `crlf`, else LF) in [p, end),
// which starts at a record start and holds no quote. Returns the position
// just after the last separator skipped (p when none) and lowers `count` by
// the number skipped.
const char* SkipSeparators(const char* p, const char* end, std::uint64_t& count, bool crlf) noexcept;

// How many times `c` occurs in [p, end).
std::size_t CountByte(const char* p, const char* end, char c) noexcept;

}  // namespace zerbilo
