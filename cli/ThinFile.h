// One input thinned into one output, as the batch tool does it for every
// file: the input opened and, when compressed, decompressed; the output
// written whole or not at all (compressed when its name says so). What went
// wrong, what may be wrong with the result and what was done comes back as
// message lines, each of its kind, for the command to show or not.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Compression.h"
#include "StreamThin.h"

namespace zerbilo::cli {

// What a message line is: an error (the file was not thinned, or its output
// not written), a warning (it was, but the result may not be what was meant),
// or a fact of what was read and written.
enum class Said { Error, Warning, Fact };

struct Message {
  Said kind = Said::Error;
  std::string text;  // without the program's name
};

struct FileReport {
  int exit = 0;  // an Exit value
  std::vector<Message> lines;
};

// Thins `input` ("-": standard input) into `output` ("-": standard output),
// compressed with `compress` when it is given, else when the output's name
// asks for it (standard output then never is).
FileReport ThinFile(const std::string& input, const std::string& output, const StreamOptions& options,
                    std::optional<Compression> compress = std::nullopt);

// How a file is named in messages.
std::string Shown(const std::string& path);

}  // namespace zerbilo::cli
