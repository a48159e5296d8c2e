// Command-line options of zerbilo-thin and the one usage text.
#pragma once

#include <string>
#include <string_view>

namespace zerbilo::cli {

extern const std::string_view kUsage;
inline constexpr std::string_view kVersion = "Zerbilo Version 0.43";

struct Options {
  std::string interval;  // as typed; checked like the window's interval box
  std::string mode = "simple";
  std::string output = "-";  // "-": standard output
  std::string input;         // "-": standard input
  bool help = false;
  bool version = false;
};

// Parses argv. Returns an empty string or the reason the arguments are wrong.
std::string ParseOptions(int argc, char** argv, Options& options);

}  // namespace zerbilo::cli
