#include "LineEnds.h"

#include <cstring>

namespace zerbilo {

bool SeparatorScan::Feed(std::string_view piece) noexcept {
  if (crlf_ || piece.empty()) return crlf_;
  if (lastWasCr_ && piece.front() == '\n') return crlf_ = true;
  const char* p = piece.data();
  const char* end = p + piece.size();
  // Every CR LF starts at a CR; most texts have CRs only at line ends.
  for (const char* cr = p; (cr = static_cast<const char*>(std::memchr(cr, '\r', std::size_t(end - cr))));) {
    if (cr + 1 < end && cr[1] == '\n') return crlf_ = true;
    ++cr;
  }
  if (!lf_) lf_ = std::memchr(p, '\n', piece.size()) != nullptr;
  lastWasCr_ = piece.back() == '\r';
  return false;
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
