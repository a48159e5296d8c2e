// Shared by the fault tests: a private temporary folder per test, whole-file
// helpers, running the real batch tool (optionally as an unprivileged user or
// inside a forked child with its own limits), and the window's path in
// memory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Files.h"
#include "Module1.h"
#include "Module2.h"
#include "TempDir.h"
#include "ThinRunner.h"

namespace zerbilo::faults {

namespace fs = std::filesystem;

using testfiles::Describe;
using testfiles::Listing;
using testfiles::Outcome;
using testfiles::Slurp;
using testfiles::Spit;
using testfiles::TempDir;

// Who runs a child: this process's user, or the unprivileged "nobody".
enum class As { Self, Nobody };

// How to start a child: as whom, standard input from which file (/dev/null
// when empty), a limit on its address space in bytes, and the stack size
// its threads ask for (RLIMIT_STACK, which the C library takes as the
// default for new threads); 0: no limit, the inherited size.
struct ChildSetup {
  As as = As::Self;
  std::string input;
  std::uint64_t addressSpace = 0;
  std::uint64_t threadStack = 0;

  static ChildSetup User(As who) {
    ChildSetup s;
    s.as = who;
    return s;
  }
  static ChildSetup AddressSpace(std::uint64_t bytes) {
    ChildSetup s;
    s.addressSpace = bytes;
    return s;
  }
};

// Runs zerbilo-thin with `args`, waits for it and collects what it printed.
Outcome Thin(const std::vector<std::string>& args, const ChildSetup& setup = {});

// Starts zerbilo-thin without waiting; its output goes nowhere.
pid_t StartThin(const std::vector<std::string>& args);
// Starts zerbilo-thin with its standard input and output on pipes, whose
// other ends (to write its input, to read its output) are `in` and `out`.
pid_t StartThinOnPipes(const std::vector<std::string>& args, int& in, int& out);

// Runs `body` in a forked child and returns what it returned: "" when its
// checks passed, "SKIP: reason" when it could not set itself up, otherwise a
// description of what failed. A child that dies is reported as a failure.
std::string InChild(const std::function<std::string()>& body);

// Turns the calling process into the user nobody (65534). Returns "" or the
// reason it could not.
std::string BecomeNobody();

// Makes every thread that this process starts from now on fail to start:
// new threads ask for a stack larger than the address space they may use.
// Returns "" or the reason it could not.
std::string StopNewThreads();

// Whether the tests run under AddressSanitizer or ThreadSanitizer, whose
// shadow memory cannot live under an address-space limit.
bool UnderShadowMemorySanitizer();

// A data-logger shaped CSV text: `rows` records of a time stamp and four
// numbers, CR LF line ends.
std::string LoggerText(std::size_t rows);

// Threads the paths below may use: several, so that work is shared out.
inline constexpr unsigned kThreads = 4;

// The window's load -> thin -> write path over bytes in memory.
std::string WindowThin(const std::string& bytes, int interval, ThinMode mode);
// The batch path (StreamThin) over the same bytes, read from a file in
// pieces of `chunk` bytes; with `skimSegment`, the file is read on threads in
// segments of that size, however small it is.
std::string BatchThin(const std::string& bytes, int interval, ThinMode mode, std::size_t chunk = std::size_t(4) << 20,
                      std::size_t skimSegment = 0);

}  // namespace zerbilo::faults
