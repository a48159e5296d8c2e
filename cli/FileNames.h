// What the batch tool reads from file names: whether an output is to be
// compressed, and the name of an input's result in the -O folder.
#pragma once

#include <string>
#include <string_view>

#include "Compression.h"

namespace zerbilo::cli {

// Gzip for a name ending in .gz, zstd for .zst, xz for .xz, bzip2 for .bz2
// (in any case), else none.
Compression CompressionForName(std::string_view path) noexcept;

// The file name of an input's result: the input's own file name without a
// .gz, .zst, .xz or .bz2 ending and then without a .csv one (in any case),
// with .csv added: "logs/day1.csv.gz" gives "day1.csv", "data.txt"
// "data.txt.csv".
std::string ResultName(std::string_view input);

// `name` in the folder `dir`.
std::string InFolder(std::string_view dir, std::string_view name);

}  // namespace zerbilo::cli
