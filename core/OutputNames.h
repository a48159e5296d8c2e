// What a saved file's name says about it, for both front ends: a name ending
// in .gz or .zst is written compressed, and a result is named after its
// input's stem (the input's file name without a compression ending and then
// without .csv).
#pragma once

#include <string>
#include <string_view>

#include "Compression.h"

namespace zerbilo {

// Gzip for a name ending in .gz, zstd for .zst (in any case), else none.
Compression CompressionForName(std::string_view path) noexcept;

// The stem a result of `input` is named after: its file name (no folders)
// without a .gz or .zst ending and then without a .csv one, in any case:
// "logs/day1.csv.gz" gives "day1", "data.txt" "data.txt".
std::string ResultStem(std::string_view input);

}  // namespace zerbilo
