/*
 * Builds names and message texts by walking the one table kCompressedNames, so a row added there
 * shows up in the lookup, the lists and the result names alike.
 */
#include "FileNames.h"

namespace zerbilo::cli {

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
    // Two rows join as "a or b", three as "a, b or c".
    if (i > 0) list += i + 1 == std::size(kCompressedNames) ? " or " : ", ";
    list += kCompressedNames[i].*field;
  }
  return list;
}

}  // namespace

std::string CompressedWords() { return Listed(&CompressedName::word); }

std::string CompressedEndings() { return Listed(&CompressedName::ending); }

std::string ResultName(std::string_view input, Compression packed) {
  std::string result = ResultStem(input) + ".csv";
  for (const CompressedName& c : kCompressedNames) {
    if (c.compression == packed) result += c.ending;
  }
  return result;
}

std::string InFolder(std::string_view dir, std::string_view name) {
  std::string path(dir);
  // An empty `dir` leaves the bare name, since a slash would point it at the root; "out" and
  // "out/" give the same path.
  if (!path.empty() && path.back() != '/') path += '/';
  return path + std::string(name);
}

}  // namespace zerbilo::cli
