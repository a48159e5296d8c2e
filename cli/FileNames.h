// The names of the batch tool's outputs: an input's result in the -O folder
// (whether an output is compressed is OutputNames.h's).
#pragma once

#include <string>
#include <string_view>

#include "OutputNames.h"

namespace zerbilo::cli {

// The file name of an input's result: the input's own file name without a
// .gz or .zst ending and then without a .csv one (in any case), with .csv
// added: "logs/day1.csv.gz" gives "day1.csv", "data.txt" "data.txt.csv".
std::string ResultName(std::string_view input);

// `name` in the folder `dir`.
std::string InFolder(std::string_view dir, std::string_view name);

}  // namespace zerbilo::cli
