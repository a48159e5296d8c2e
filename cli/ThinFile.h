// One input thinned into one output, as the batch tool does it for every
// file: the input opened and, when compressed, decompressed; the output
// written whole or not at all (compressed when its name says so). What went
// wrong, and with -v what was done, comes back as message lines.
#pragma once

#include <string>
#include <vector>

#include "StreamThin.h"

namespace zerbilo::cli {

struct FileReport {
  int exit = 0;                    // an Exit value
  std::vector<std::string> lines;  // messages, without the program's name
};

// Thins `input` ("-": standard input) into `output` ("-": standard output).
FileReport ThinFile(const std::string& input, const std::string& output, const StreamOptions& options, bool verbose);

// How a file is named in messages.
std::string Shown(const std::string& path);

}  // namespace zerbilo::cli
