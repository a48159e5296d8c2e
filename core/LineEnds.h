// The one place that decides how a text's records are separated and that
// handles the UTF-8 byte-order mark. Every reading path goes through here.
#pragma once

#include <string_view>

namespace zerbilo {

inline constexpr std::string_view kCrLf = "\r\n";
inline constexpr std::string_view kLf = "\n";

// The UTF-8 byte-order mark. An input that starts with it is read without
// it, and its output starts with it again unless the output is empty
// (ByteSink::StartWith).
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

inline bool StartsWithBom(std::string_view text) noexcept { return text.substr(0, 3) == kUtf8Bom; }

// Whether a record's bytes end with the record separator `sep` (the last
// record of a text may end without one).
inline bool EndsWithSeparator(std::string_view record, std::string_view sep) noexcept {
  return record.size() >= sep.size() && record.substr(record.size() - sep.size()) == sep;
}

// CR LF, unless the text holds no CR LF at all but at least one LF: then LF.
std::string_view ChooseRecordSeparator(std::string_view text) noexcept;

// Running form of the same choice for a text seen in pieces.
class SeparatorScan {
 public:
  // Feeds the next piece; true once the answer is certain (a CR LF was seen).
  bool Feed(std::string_view piece) noexcept;
  // The answer for everything fed so far, as if the text ended there.
  std::string_view Separator() const noexcept { return crlf_ || !lf_ ? kCrLf : kLf; }

 private:
  bool crlf_ = false;
  bool lf_ = false;
  bool lastWasCr_ = false;
};

// The text without a leading UTF-8 byte-order mark; `hadBom` says whether it
// had one.
std::string_view StripBom(std::string_view text, bool& hadBom) noexcept;

}  // namespace zerbilo
