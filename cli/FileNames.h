// What the batch tool reads from file names: --compress's words, and the
// name of an input's result in the -O folder (the compressions and their
// endings are OutputNames.h's, shared with the window).
#pragma once

#include <string>
#include <string_view>

#include "OutputNames.h"

namespace zerbilo::cli {

// The compression --compress calls `word`, or null.
const CompressedName* FindCompressedName(std::string_view word) noexcept;

// The words --compress takes, for messages: "gz or zst"; and the endings,
// ".gz or .zst".
std::string CompressedWords();
std::string CompressedEndings();

// The file name of an input's result: the input's own file name without a
// compression's ending and then without a .csv one (in any case), with .csv
// added, and then the ending of `packed` when it is not None:
// "logs/day1.csv.gz" gives "day1.csv" (with zstd "day1.csv.zst"), "data.txt"
// "data.txt.csv".
std::string ResultName(std::string_view input, Compression packed = Compression::None);

// `name` in the folder `dir`.
std::string InFolder(std::string_view dir, std::string_view name);

}  // namespace zerbilo::cli
