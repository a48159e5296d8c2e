/*
 * Settles the record separator at the first LF, whether the text comes whole or in pieces, and
 * cuts off a leading byte-order mark.
 */
#include "LineEnds.h"

#include <cstring>

namespace zerbilo {

bool SeparatorScan::Feed(std::string_view piece) noexcept {
  if (settled_ || piece.empty()) return settled_;
  const void* lf = std::memchr(piece.data(), '\n', piece.size());
  if (!lf) {
    // A CR ending this piece still pairs with an LF that opens the next.
    lastWasCr_ = piece.back() == '\r';
    return false;
  }
  const std::size_t at = std::size_t(static_cast<const char*>(lf) - piece.data());
  crlf_ = at > 0 ? piece[at - 1] == '\r' : lastWasCr_;
  return settled_ = true;
}

std::string_view ChooseRecordSeparator(std::string_view text) noexcept {
  SeparatorScan scan;
  scan.Feed(text);
  return scan.Separator();
}

std::string_view StripBom(std::string_view text, bool& hadBom) noexcept {
  hadBom = StartsWithBom(text);
  return hadBom ? text.substr(3) : text;
}

}  // namespace zerbilo
