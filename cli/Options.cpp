#include "Options.h"

namespace zerbilo::cli {

const std::string_view kUsage =
    "Usage: zerbilo-thin -n N [-m simple|average] [-o OUTPUT] INPUT\n"
    "Thins the rows of a CSV file: every complete block of N rows becomes one row.\n"
    "\n"
    "  -n, --interval N   rows per block, a whole number from 2 to 32767\n"
    "  -m, --mode MODE    simple: the first row of each block (default)\n"
    "                     average: the mean of each column of the block\n"
    "  -o, --output FILE  where to write (default or \"-\": standard output)\n"
    "      --help         show this text and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "INPUT \"-\" reads standard input. Records end in CR LF (LF for a file\n"
    "without CR LF); a trailing block of fewer than N rows is dropped. The\n"
    "output ends every line in CR LF and keeps the input's bytes unchanged.\n"
    "Exit status: 0 done, 1 a file could not be read or written, 2 bad usage.\n";

std::string ParseOptions(int argc, char** argv, Options& options) {
  bool haveInterval = false, haveInput = false, onlyOperands = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option's value: the rest of the word ("-n5", "--interval=5") or the next word.
    auto value = [&](std::string_view shortName, std::string_view longName, std::string& out) -> int {
      std::string_view rest;
      if (arg.substr(0, longName.size()) == longName) {
        rest = arg.substr(longName.size());
        if (rest.empty()) {
          if (i + 1 >= argc) return -1;
          out = argv[++i];
          return 1;
        }
        if (rest.front() != '=') return 0;
        out = rest.substr(1);
        return 1;
      }
      if (arg.substr(0, shortName.size()) == shortName) {
        rest = arg.substr(shortName.size());
        if (rest.empty()) {
          if (i + 1 >= argc) return -1;
          out = argv[++i];
        } else {
          out = rest;
        }
        return 1;
      }
      return 0;
    };
    if (onlyOperands || arg == "-" || arg.empty() || arg.front() != '-') {
      if (haveInput) return "more than one input file given";
      options.input = arg;
      haveInput = true;
      continue;
    }
    if (arg == "--") {
      onlyOperands = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    if (arg == "--version") {
      options.version = true;
      continue;
    }
    int r;
    if ((r = value("-n", "--interval", options.interval)) != 0) {
      if (r < 0) return "option " + std::string(arg) + " needs a value";
      haveInterval = true;
      continue;
    }
    if ((r = value("-m", "--mode", options.mode)) != 0) {
      if (r < 0) return "option " + std::string(arg) + " needs a value";
      if (options.mode != "simple" && options.mode != "average") return "unknown mode '" + options.mode + "'";
      continue;
    }
    if ((r = value("-o", "--output", options.output)) != 0) {
      if (r < 0) return "option " + std::string(arg) + " needs a value";
      if (options.output.empty()) return "empty output file name";
      continue;
    }
    return "unknown option '" + std::string(arg) + "'";
  }
  if (options.help || options.version) return {};
  if (!haveInterval) return "the interval -n N is missing";
  if (!haveInput) return "no input file given";
  return {};
}

}  // namespace zerbilo::cli
