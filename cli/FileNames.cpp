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

const CompressedName* FindCompressedName(std::string_view word) noexcept {
  for (const CompressedName& c : kCompressedNames) {
    if (c.word == word) return &c;
  }
  return nullptr;
}

namespace {

// One field of every row, for a text: "gz or zst", ".gz or .zst".
std::string Listed(std::string_view CompressedName::*field) {
  std::string list;
  for (std::size_t i = 0; i < std::size(kCompressedNames); ++i) {
    if (i > 0) list += i + 1 == std::size(kCompressedNames) ? " or " : ", ";
    list += kCompressedNames[i].*field;
  }
  return list;
}

}  // namespace

std::string CompressedWords() { return Listed(&CompressedName::word); }

std::string CompressedEndings() { return Listed(&CompressedName::ending); }

Compression CompressionForName(std::string_view path) noexcept {
  for (const CompressedName& c : kCompressedNames) {
    if (EndsWith(path, c.ending)) return c.compression;
  }
  return Compression::None;
}

std::string ResultName(std::string_view input, Compression packed) {
  while (!input.empty() && kFolderSeparators.find(input.back()) != std::string_view::npos) input.remove_suffix(1);
  std::string_view name = input.substr(input.find_last_of(kFolderSeparators) + 1);
  for (const CompressedName& c : kCompressedNames) {
    const std::string_view unpacked = WithoutEnding(name, c.ending);
    if (unpacked.size() < name.size()) {
      name = unpacked;
      break;
    }
  }
  std::string result = std::string(WithoutEnding(name, ".csv")) + ".csv";
  for (const CompressedName& c : kCompressedNames) {
    if (c.compression == packed) result += c.ending;
  }
  return result;
}

std::string InFolder(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && path.back() != '/') path += '/';
  return path + std::string(name);
}

}  // namespace zerbilo::cli
