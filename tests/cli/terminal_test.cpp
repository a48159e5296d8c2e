// zerbilo-thin with its standard error on a terminal (a pseudo-terminal):
// the progress line of a big input is cleared however the run ends, and -q
// shows nothing there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "CliSupport.h"

namespace zerbilo::clitest {
namespace {

constexpr char kClear[] = "\r\033[K";

struct TerminalRun {
  int status = -1;       // the exit status, or 128 + the signal
  std::string terminal;  // what reached the terminal
  std::string out;       // what reached standard output (up to where it was closed)
};

// Appends what `fd` has now; false at its end.
bool ReadSome(int fd, std::string& into) {
  char buf[65536];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) into.append(buf, std::size_t(n));
  return n > 0 || (n < 0 && errno == EINTR);
}

// What ends the run early, once the terminal shows progress.
enum class End { ByItself, ClosedPipe, Signal };

// Runs zerbilo-thin with standard error on a pseudo-terminal (standard
// output too when `outOnTerminal`, else a pipe). With End::ClosedPipe, the
// pipe is closed once it gave a line and the terminal shows progress, as
// `| head -1` does; with End::Signal, `sig` is sent once progress shows.
TerminalRun OnTerminal(const std::vector<std::string>& args, bool outOnTerminal, End end = End::ByItself, int sig = 0) {
  TerminalRun run;
  int master = -1, slave = -1, out[2];
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return run;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);  // as a shell starts it
    const int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(outOnTerminal ? slave : out[1], STDOUT_FILENO);
    ::dup2(slave, STDERR_FILENO);
    ::close(master);
    testfiles::ExecThin(ZERBILO_THIN, args);
  }
  ::close(slave);
  ::close(out[1]);
  ::signal(SIGPIPE, SIG_IGN);
  bool outOpen = true, ttyOpen = true;
  while (ttyOpen || outOpen) {
    pollfd fds[2] = {{master, POLLIN, 0}, {outOpen ? out[0] : -1, POLLIN, 0}};
    if (::poll(fds, 2, 20000) <= 0) {
      ADD_FAILURE() << "zerbilo-thin says nothing for 20 s";
      ::kill(pid, SIGKILL);
      break;
    }
    if (fds[0].revents != 0) ttyOpen = ReadSome(master, run.terminal);
    if (outOpen && fds[1].revents != 0) outOpen = ReadSome(out[0], run.out);
    const bool progress = run.terminal.find('%') != std::string::npos;
    if (outOpen && end == End::ClosedPipe && progress && run.out.find('\n') != std::string::npos) {
      ::close(out[0]);
      outOpen = false;
    }
    if (end == End::Signal && progress && sig != 0) {
      ::kill(pid, sig);
      sig = 0;
    }
  }
  if (outOpen) ::close(out[0]);
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// A file big enough for the progress line (100 MiB and more).
class Terminal : public CliTest {
 protected:
  static void SetUpTestSuite() {
    big_ = new testfiles::TempDir("zerbilo-terminal");
    std::string rows;
    for (int i = 0; i < 100000; ++i) rows += std::to_string(i % 1000) + ",2.5,abc\r\n";
    std::string text;
    while (text.size() < (std::size_t(105) << 20)) text += rows;
    Spit(File(), text);
  }
  static void TearDownTestSuite() {
    delete big_;
    big_ = nullptr;
  }
  static std::string File() { return (big_->path() / "big.csv").string(); }

 private:
  static testfiles::TempDir* big_;
};
testfiles::TempDir* Terminal::big_ = nullptr;

TEST_F(Terminal, TheProgressLineIsClearedWhenTheRunEnds) {
  const fs::path result = dir / "out.csv";
  const TerminalRun r = OnTerminal({"-n", "1000", "-o", result.string(), File()}, false);
  EXPECT_EQ(r.status, 0) << r.terminal;
  const std::size_t clear = r.terminal.rfind(kClear);
  ASSERT_NE(clear, std::string::npos) << r.terminal;
  ASSERT_NE(r.terminal.substr(0, clear).find("%"), std::string::npos) << "no progress shown: " << r.terminal;
  // After the clearing only the line of what was done (a terminal tells it).
  const std::string after = r.terminal.substr(clear + std::size(kClear) - 1);
  EXPECT_EQ(after.rfind("zerbilo-thin: read ", 0), 0u) << after;
  EXPECT_EQ(after.find('%'), std::string::npos) << after;
  EXPECT_EQ(after.back(), '\n') << after;
}

TEST_F(Terminal, TheProgressLineIsClearedWhenTheReaderOfTheOutputGoes) {
  const TerminalRun r = OnTerminal({"-n", "2", File()}, false, End::ClosedPipe);
  EXPECT_EQ(r.status, 128 + SIGPIPE) << "ended as other tools end after `| head -1`: " << r.terminal;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "0,2.5,abc\r\n");
  ASSERT_NE(r.terminal.find("zerbilo-thin: "), std::string::npos) << "no progress shown";
  // Nothing stands on the terminal: the last thing written clears the line.
  EXPECT_GE(r.terminal.size(), std::size(kClear) - 1);
  EXPECT_EQ(r.terminal.substr(r.terminal.size() - (std::size(kClear) - 1)), kClear) << r.terminal;
}

// A signal that ends the run clears the line too, and still ends it as it
// would have, leaving no part of the output behind.
TEST_F(Terminal, TheProgressLineIsClearedWhenASignalEndsTheRun) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    const fs::path into = dir / ("out" + std::to_string(sig));
    fs::create_directory(into);
    const TerminalRun r = OnTerminal({"-n", "2", "-o", (into / "out.csv").string(), File()}, false, End::Signal, sig);
    EXPECT_EQ(r.status, 128 + sig) << r.terminal;
    ASSERT_GE(r.terminal.size(), std::size(kClear) - 1);
    EXPECT_EQ(r.terminal.substr(r.terminal.size() - (std::size(kClear) - 1)), kClear) << r.terminal;
    EXPECT_EQ(testfiles::Listing(into), std::vector<std::string>{});
  }
}

TEST_F(Terminal, QuietShowsNothingAndCompressedDataStaysOffTheTerminal) {
  const fs::path result = dir / "out.csv";
  const TerminalRun quiet = OnTerminal({"-q", "-n", "1000", "-o", result.string(), File()}, false);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.terminal, "");
  EXPECT_GT(fs::file_size(result), 0u);

  const TerminalRun packed = OnTerminal({"-n", "2", "--compress", "gz", (kData / "lf.csv").string()}, true);
  EXPECT_EQ(packed.status, 2);
  EXPECT_EQ(packed.terminal,
            "zerbilo-thin: compressed data is not written to a terminal; name a file with -o\r\n"
            "Try 'zerbilo-thin --help'.\r\n");
}

}  // namespace
}  // namespace zerbilo::clitest
