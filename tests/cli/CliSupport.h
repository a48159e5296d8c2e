// Shared by the batch tool's tests: running the real zerbilo-thin, the
// fixtures, and a fresh folder per test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Files.h"
#include "TempDir.h"
#include "ThinRunner.h"

namespace zerbilo::clitest {

namespace fs = std::filesystem;

using testfiles::Describe;
using testfiles::Outcome;
using testfiles::Slurp;
using testfiles::Spit;

inline const fs::path kData = ZERBILO_CLI_DATA;

// Runs zerbilo-thin with `args`, feeding `input` on standard input through a
// pipe (none: an empty file).
inline Outcome Thin(const std::vector<std::string>& args, const std::string& input = {}) {
  testfiles::RunSpec spec;
  spec.stdinBytes = input;
  return testfiles::RunThin(ZERBILO_THIN, args, spec);
}

// The same with standard input redirected from a file, as `< FILE` does.
inline Outcome ThinFromFile(const std::vector<std::string>& args, const fs::path& file) {
  testfiles::RunSpec spec;
  spec.stdinFile = file.string();
  return testfiles::RunThin(ZERBILO_THIN, args, spec);
}

// What a usage error prints: its reason, then where to look.
inline std::string UsageLines(const std::string& reason) {
  return "zerbilo-thin: " + reason + "\nTry 'zerbilo-thin --help'.\n";
}

// The warning about an input whose first record seems to lie above the data
// (a header line, as the fixtures have), `shown` as the tool names the
// input: "'path'" or "standard input".
inline std::string HeaderWarningLine(const std::string& shown) {
  return "zerbilo-thin: warning: " + shown +
         ": the first record seems to lie above the data (-k auto keeps it as it is)";
}
inline std::string HeaderWarning(const std::string& shown) { return HeaderWarningLine(shown) + "\n"; }
// A file's name as the tool shows it: in single quotes.
inline std::string Quoted(const std::string& path) {
  std::string shown(1, '\'');
  shown.append(path).push_back('\'');
  return shown;
}

// The text of a compressed file as the system's own tool reads it ("" when
// the tool is missing or refuses it).
inline std::string DecompressedBy(const char* tool, const fs::path& file) {
  const std::string command = std::string(tool) + " -dc '" + file.string() + "' 2>/dev/null";
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) return "";
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  return ::pclose(p) == 0 ? text : "";
}

inline bool HaveTool(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0;
}

class CliTest : public ::testing::Test {
 protected:
  testfiles::TempDir temp{"zerbilo-cli"};
  const fs::path dir = temp.path();
};

}  // namespace zerbilo::clitest
