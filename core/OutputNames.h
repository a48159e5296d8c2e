// What a file's name says, for both front ends: the compressions and the
// endings that ask for them (a name ending in .gz or .zst is written
// compressed), and the stem a result is named after (the input's file name
// without a compression's ending and then without .csv).
#pragma once

#include <string>
#include <string_view>

#include "Compression.h"

namespace zerbilo {

// The compressions written: the batch tool's --compress word and the file
// name ending that asks for it. A new format is one more row.
struct CompressedName {
  Compression compression;
  std::string_view word;    // --compress WORD
  std::string_view ending;  // a file name that ends so (in any case) is compressed
};
inline constexpr CompressedName kCompressedNames[] = {
    {Compression::Gzip, "gz", ".gz"},
    {Compression::Zstd, "zst", ".zst"},
};

// The compression a name's ending asks for ("x.csv.gz": gzip), else none.
Compression CompressionForName(std::string_view path) noexcept;

// The stem a result of `input` is named after: its file name (no folders)
// without a compression's ending and then without a .csv one, in any case:
// "logs/day1.csv.gz" gives "day1", "data.txt" "data.txt".
std::string ResultStem(std::string_view input);

}  // namespace zerbilo
