#include "FileNames.h"

#include <strings.h>

#include "NamedFiles.h"

namespace zerbilo::cli {
namespace {

bool EndsWith(std::string_view text, std::string_view ending) noexcept {
  return text.size() >= ending.size() &&
         ::strncasecmp(text.data() + text.size() - ending.size(), ending.data(), ending.size()) == 0;
}

std::string_view WithoutEnding(std::string_view text, std::string_view ending) noexcept {
  return EndsWith(text, ending) && text.size() > ending.size() ? text.substr(0, text.size() - ending.size()) : text;
}

}  // namespace

Compression CompressionForName(std::string_view path) noexcept {
  if (EndsWith(path, ".gz")) return Compression::Gzip;
  if (EndsWith(path, ".zst")) return Compression::Zstd;
  return Compression::None;
}

std::string ResultName(std::string_view input) {
  while (!input.empty() && kFolderSeparators.find(input.back()) != std::string_view::npos) input.remove_suffix(1);
  std::string_view name = input.substr(input.find_last_of(kFolderSeparators) + 1);
  const std::string_view unpacked = WithoutEnding(name, ".gz");
  name = unpacked.size() < name.size() ? unpacked : WithoutEnding(name, ".zst");
  return std::string(WithoutEnding(name, ".csv")) + ".csv";
}

std::string InFolder(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && path.back() != '/') path += '/';
  return path + std::string(name);
}

}  // namespace zerbilo::cli
