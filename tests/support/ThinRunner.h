// Running the real zerbilo-thin in a child process and collecting what it
// said: for the tests that drive it as a user does.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zerbilo::testfiles {

// How a child process ended: its exit status, or 128 + the signal.
struct Outcome {
  int status = -1;
  std::string out, err;
  std::uint64_t peakResident = 0;  // the program's peak resident size, in bytes
};

inline std::string Describe(const std::vector<std::string>& args, const Outcome& r) {
  std::string s = "zerbilo-thin";
  for (const auto& a : args) s += " " + a;
  return s + "\n  exit " + std::to_string(r.status) + "\n  stdout: " + r.out.substr(0, 200) + "\n  stderr: " + r.err;
}

// Everything the descriptor delivers until its end.
inline std::string ReadAll(int fd) {
  std::string s;
  char buf[65536];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r > 0) {
      s.append(buf, std::size_t(r));
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      return s;
    }
  }
}

// In a child: becomes `binary` with `args`, in `locale` (LC_ALL).
[[noreturn]] inline void ExecThin(const char* binary, const std::vector<std::string>& args,
                                  const char* locale = "C.UTF-8") {
  std::vector<char*> argv{const_cast<char*>(binary)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::setenv("LC_ALL", locale, 1);
  ::execv(binary, argv.data());
  _exit(127);
}

struct RunSpec {
  std::string stdinBytes;          // fed through a pipe ...
  std::string stdinFile;           // ... or this file (else /dev/null) when there are none
  std::function<void()> inChild;   // runs in the child just before the program starts
  std::string locale = "C.UTF-8";  // LC_ALL of the program
};

// Runs `binary` with `args` and waits for it.
inline Outcome RunThin(const char* binary, const std::vector<std::string>& args, const RunSpec& spec = {}) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  const bool piped = !spec.stdinBytes.empty();
  // A child that stops before it has read all its input (a usage error, a
  // damaged file) must not end this process with SIGPIPE: the feeder just
  // stops. The child gets the default back.
  ::signal(SIGPIPE, SIG_IGN);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    const int input = piped ? in[0] : ::open(spec.stdinFile.empty() ? "/dev/null" : spec.stdinFile.c_str(), O_RDONLY);
    ::dup2(input, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (spec.inChild) spec.inChild();
    ExecThin(binary, args, spec.locale.c_str());
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  std::thread feeder([&] {
    std::size_t done = 0;
    while (done < spec.stdinBytes.size()) {
      const ssize_t w = ::write(in[1], spec.stdinBytes.data() + done, spec.stdinBytes.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += std::size_t(w);
    }
    ::close(in[1]);
  });
  Outcome r;
  std::thread errReader([&] { r.err = ReadAll(err[0]); });
  r.out = ReadAll(out[0]);
  errReader.join();
  feeder.join();
  ::close(out[0]);
  ::close(err[0]);
  int st = 0;
  struct rusage ru {};
  while (::wait4(pid, &st, 0, &ru) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.peakResident = std::uint64_t(ru.ru_maxrss) << 10;
  return r;
}

}  // namespace zerbilo::testfiles
