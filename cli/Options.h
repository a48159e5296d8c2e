// Command-line options of zerbilo-thin and the one usage text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zerbilo::cli {

extern const std::string_view kUsage;

enum class Mode { Simple, Average, MinMax };

struct Options {
  std::int16_t interval = 0;  // checked like the window's interval box
  Mode mode = Mode::Simple;
  std::uint32_t keepLines = 0;  // -k K: records copied before the thinning
  bool keepLinesAuto = false;   // -k auto
  bool keepText = false;        // --keep-text
  bool verbose = false;
  std::string output = "-";         // "-": standard output
  std::string outputDir;            // -O: one result in it per input; empty: none
  std::vector<std::string> inputs;  // none: standard input; "-" too
  bool help = false;
  bool version = false;
};

// Parses argv with getopt_long (options and operands in any order, "--"
// ends the options). The interval accepts `decimalMark` as the window's box
// does. Returns an empty string, or the one-line reason the arguments are
// wrong. --help and --version end the parsing where they stand.
std::string ParseOptions(int argc, char** argv, Options& options, char decimalMark = '.');

}  // namespace zerbilo::cli
