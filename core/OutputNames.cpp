/*
 * Matches name endings, whatever their case, against the rows of kCompressedNames, both to choose
 * a compression and to cut a stem.
 */
#include "OutputNames.h"

#include <strings.h>

#include "NamedFiles.h"

namespace zerbilo {
namespace {

bool EndsWith(std::string_view text, std::string_view ending) noexcept {
  // The size test must come first, or the subtraction would point before the text.
  return text.size() >= ending.size() &&
         ::strncasecmp(text.data() + text.size() - ending.size(), ending.data(), ending.size()) == 0;
}

// A text that is nothing but the ending stays whole: ".csv" remains ".csv", not empty.
std::string_view WithoutEnding(std::string_view text, std::string_view ending) noexcept {
  return EndsWith(text, ending) && text.size() > ending.size() ? text.substr(0, text.size() - ending.size()) : text;
}

}  // namespace

Compression CompressionForName(std::string_view path) noexcept {
  for (const CompressedName& c : kCompressedNames) {
    if (EndsWith(path, c.ending)) return c.compression;
  }
  return Compression::None;
}

std::string ResultStem(std::string_view input) {
  while (!input.empty() && kFolderSeparators.find(input.back()) != std::string_view::npos) input.remove_suffix(1);
  // Without a folder, npos + 1 wraps to 0 and keeps everything.
  std::string_view name = input.substr(input.find_last_of(kFolderSeparators) + 1);
  for (const CompressedName& c : kCompressedNames) {
    const std::string_view unpacked = WithoutEnding(name, c.ending);
    if (unpacked.size() < name.size()) {
      name = unpacked;
      // At most one compression ending goes: "a.zst.gz" gives "a.zst".
      break;
    }
  }
  return std::string(WithoutEnding(name, ".csv"));
}

}  // namespace zerbilo
