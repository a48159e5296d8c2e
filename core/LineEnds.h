// The one place that decides how a text's records are separated and that
// handles the UTF-8 byte-order mark. Every reading path goes through here.
#pragma once

#include <cstddef>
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
  if (record.size() < sep.size()) return false;
  // A separator is a byte or two: compared here rather than by a call for
  // every record.
  const char* const tail = record.data() + record.size() - sep.size();
  for (std::size_t i = 0; i < sep.size(); ++i) {
    if (tail[i] != sep[i]) return false;
  }
  return true;
}

// Where the bytes of a line end whose separator `sep` starts at text[at]
// (the line starts at text[begin]): with LF records a CR right before the LF
// goes with it, so that lines ending in CR LF read as they say.
inline std::size_t LineBytesEnd(const char* text, std::size_t begin, std::size_t at, std::string_view sep) noexcept {
  return sep.size() == 1 && sep[0] == '\n' && at > begin && text[at - 1] == '\r' ? at - 1 : at;
}

// A record's bytes without the record end that closes it (the separator,
// and its CR with LF records); the last record of a text may have none.
inline std::string_view WithoutRecordEnd(std::string_view record, std::string_view sep) noexcept {
  if (!EndsWithSeparator(record, sep)) return record;
  const std::size_t at = record.size() - sep.size();
  return record.substr(0, LineBytesEnd(record.data(), 0, at, sep));
}

// Settled by the text's first LF: CR LF when a CR stands right before it,
// else LF; CR LF for a text without any LF. The bytes before that LF read
// the same either way, so a stream is read from its start before the
// answer is known.
std::string_view ChooseRecordSeparator(std::string_view text) noexcept;

// Running form of the same choice for a text seen in pieces.
class SeparatorScan {
 public:
  // Feeds the next piece; true once the answer is certain (an LF was seen).
  bool Feed(std::string_view piece) noexcept;
  bool Certain() const noexcept { return settled_; }
  // The answer for everything fed so far, as if the text ended there.
  std::string_view Separator() const noexcept { return settled_ && !crlf_ ? kLf : kCrLf; }

 private:
  bool settled_ = false;
  bool crlf_ = false;
  bool lastWasCr_ = false;
};

// The text without a leading UTF-8 byte-order mark; `hadBom` says whether it
// had one.
std::string_view StripBom(std::string_view text, bool& hadBom) noexcept;

}  // namespace zerbilo
