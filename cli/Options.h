// Command-line options of zerbilo-thin and the one usage text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Compression.h"
#include "Thinning.h"

namespace zerbilo::cli {

// The usage text, which --help prints.
const std::string& Usage();

struct Options {
  // -n N (checked like the window's interval box), -m MODE, -k K or auto,
  // --keep-text, --precision, and the locale's decimal mark; -d SEP (auto
  // unless given) and --decimal-comma.
  Thinning thinning{.fieldAuto = true};
  // What is told on standard error besides errors: -q and -v, the one given
  // last counting.
  enum class Telling { Usual, Quiet, Verbose } telling = Telling::Usual;
  std::string output = "-";             // "-": standard output
  std::string outputDir;                // -O: one result in it per input; empty: none
  std::optional<Compression> compress;  // --compress: every output so; none: as its name says
  std::vector<std::string> inputs;      // none: standard input; "-" too
  bool help = false;
  bool version = false;
};

// Parses argv with getopt_long (options and operands in any order, "--"
// ends the options). The interval accepts `decimalMark` as the window's box
// does, and the thinning keeps it as the mark its numbers may use. Returns an empty string, or the one-line reason the
// arguments are wrong. --help and --version end the parsing where they stand.
std::string ParseOptions(int argc, char** argv, Options& options, char decimalMark = '.');

}  // namespace zerbilo::cli
