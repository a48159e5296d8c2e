// What the batch tool reads from file names: whether an output is to be
// compressed, and the name of an input's result in the -O folder.
#pragma once

#include <string>
#include <string_view>

#include "Compression.h"

namespace zerbilo::cli {

// The compressions the batch tool writes: --compress's word and the file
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

// The compression --compress calls `word`, or null.
const CompressedName* FindCompressedName(std::string_view word) noexcept;

// The words --compress takes, for messages: "gz or zst"; and the endings,
// ".gz or .zst".
std::string CompressedWords();
std::string CompressedEndings();

// The compression a name's ending asks for ("x.csv.gz": gzip), else none.
Compression CompressionForName(std::string_view path) noexcept;

// The file name of an input's result: the input's own file name without a
// compression's ending and then without a .csv one (in any case), with .csv
// added, and then the ending of `packed` when it is not None:
// "logs/day1.csv.gz" gives "day1.csv" (with zstd "day1.csv.zst"), "data.txt"
// "data.txt.csv".
std::string ResultName(std::string_view input, Compression packed = Compression::None);

// `name` in the folder `dir`.
std::string InFolder(std::string_view dir, std::string_view name);

}  // namespace zerbilo::cli
