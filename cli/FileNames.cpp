#include "FileNames.h"

#include <strings.h>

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
  if (EndsWith(path, ".xz")) return Compression::Xz;
  if (EndsWith(path, ".bz2")) return Compression::Bzip2;
  return Compression::None;
}

std::string ResultName(std::string_view input) {
  while (!input.empty() && input.back() == '/') input.remove_suffix(1);
  std::string_view name = input.substr(input.rfind('/') + 1);
  for (const std::string_view ending : {".gz", ".zst", ".xz", ".bz2"}) {
    const std::string_view unpacked = WithoutEnding(name, ending);
    if (unpacked.size() < name.size()) {
      name = unpacked;
      break;
    }
  }
  return std::string(WithoutEnding(name, ".csv")) + ".csv";
}

std::string InFolder(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && path.back() != '/') path += '/';
  return path + std::string(name);
}

}  // namespace zerbilo::cli
