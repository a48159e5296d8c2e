#include "NumberText.h"

#include <charconv>

namespace zerbilo {

std::size_t FormatFloat(float value, char* buf) noexcept {
  // to_chars with a precision produces exactly printf's "%.7g" of the value;
  // the float's decimal value is that of its double promotion, so this is
  // "%.7G" once the exponent letter is upper-cased.
  const auto r = std::to_chars(buf, buf + kFloatTextMax, value, std::chars_format::general, 7);
  for (char* p = buf; p != r.ptr; ++p) {
    if (*p == 'e') {
      *p = 'E';
      break;
    }
  }
  return std::size_t(r.ptr - buf);
}

}  // namespace zerbilo
