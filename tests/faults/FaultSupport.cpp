// The fault tests' helpers: folders, files, child processes.
#include "FaultSupport.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "ByteSink.h"
#include "Pipeline.h"
#include "Sanitizers.h"
#include "StreamThin.h"

namespace zerbilo::faults {

namespace {

// An exit code passes through as it is, and a signal becomes 128 plus its number: exit 3 gives 3,
// SIGKILL (9) gives 137.
int StatusOf(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

}  // namespace

// The change cannot be undone, since setuid called by root also replaces the real and saved ids.
// Call it only in a forked child, as Thin and the InChild bodies do.
std::string BecomeNobody() {
  if (::geteuid() != 0) return "not root, so cannot change to another user";
  const gid_t groups[] = {65534};
  // Groups first, then the group id, and the user id last: once setuid has dropped root, the other
  // two calls would be refused.
  if (::setgroups(1, groups) != 0) return std::string("setgroups: ") + std::strerror(errno);
  if (::setgid(65534) != 0) return std::string("setgid(65534): ") + std::strerror(errno);
  if (::setuid(65534) != 0) return std::string("setuid(65534): ") + std::strerror(errno);
  if (::geteuid() != 65534) return "still not user 65534 after setuid";
  return "";
}

Outcome Thin(const std::vector<std::string>& args, const ChildSetup& setup) {
  testfiles::RunSpec spec;
  spec.stdinFile = setup.input;
  spec.inChild = [&setup] {
    for (const auto& [resource, value] :
         {std::pair{RLIMIT_AS, setup.addressSpace}, {RLIMIT_STACK, setup.threadStack}}) {
      // Soft and hard limit get the same value, so the child cannot raise it again. This runs
      // before the change of user because raising a hard limit takes root's privileges.
      const struct rlimit limit { value, value };
      if (value != 0 && ::setrlimit(resource, &limit) != 0) {
        std::fprintf(stderr, "cannot set a resource limit: %s\n", std::strerror(errno));
        // _exit skips the exit handlers and stdio buffers copied from the test process, which
        // would otherwise run or be flushed twice.
        _exit(126);
      }
    }
    if (setup.as == As::Nobody) {
      if (const std::string why = BecomeNobody(); !why.empty()) {
        std::fprintf(stderr, "cannot run as nobody: %s\n", why.c_str());
        _exit(126);
      }
    }
  };
  return testfiles::RunThin(ZERBILO_THIN, args, spec);
}

// Standard error stays the test's own, so messages still show. The caller gets -1 when fork fails,
// and otherwise has to wait for the child.
pid_t StartThin(const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    testfiles::ExecThin(ZERBILO_THIN, args);
  }
  return pid;
}

pid_t StartThinOnPipes(const std::vector<std::string>& args, int& in, int& out) {
  int to[2], from[2];
  // dup2 clears close-on-exec on descriptors 0 and 1, so the tool keeps just those two. If it
  // inherited the write end of its own input, it would never see the end of that input.
  if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(to[0], 0);
    ::dup2(from[1], 1);
    testfiles::ExecThin(ZERBILO_THIN, args);
  }
  ::close(to[0]);
  ::close(from[1]);
  in = to[1];
  out = from[0];
  return pid;
}

// The body's text comes back through a pipe. The child has its own copy of memory, so a failed
// EXPECT or a changed variable in the body does not reach the parent; the body must return what it
// found.
std::string InChild(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return std::string("fork: ") + std::strerror(errno);
  if (pid == 0) {
    ::close(fds[0]);
    std::string said;
    // An exception that left the body would unwind into the child's copy of the test runner, which
    // would then carry on with the tests.
    try {
      said = body();
    } catch (const std::exception& e) {
      said = std::string("exception: ") + e.what();
    }
    const char* p = said.data();
    std::size_t left = said.size();
    // A pipe may take only part of a long text at once, so the rest is offered again.
    while (left > 0) {
      const ssize_t w = ::write(fds[1], p, left);
      if (w <= 0) break;
      p += w;
      left -= std::size_t(w);
    }
    _exit(0);
  }
  ::close(fds[1]);
  // Reading comes before waitpid, as a child with more text than the pipe holds would block in
  // write and never exit. The parent's write end is closed first, or the read would find no end.
  std::string said = testfiles::ReadAll(fds[0]);
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  // A crash counts as a failure even when text arrived before it: SIGSEGV (11) gives "the child
  // died (status 139)".
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    return "the child died (status " + std::to_string(StatusOf(st)) + ")" + (said.empty() ? "" : ": " + said);
  }
  return said;
}

std::string StopNewThreads() {
  // Stacks of 64 GiB against an address space of at most 32 GiB: no new stack can be mapped, while
  // the running process keeps ample room. Both settings last for the whole process, so this
  // belongs in a child.
  constexpr std::uint64_t kStack = std::uint64_t(64) << 30;
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0 || ::pthread_attr_setstacksize(&attr, kStack) != 0 ||
      ::pthread_setattr_default_np(&attr) != 0)
    return "cannot set the default thread stack size";
  ::pthread_attr_destroy(&attr);
  struct rlimit limit {};
  ::getrlimit(RLIMIT_AS, &limit);
  // A limit already at 32 GiB or below is too small for such a stack and is left alone.
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kStack / 2) {
    limit.rlim_cur = kStack / 2;
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return std::string("setrlimit: ") + std::strerror(errno);
  }
  try {
    // Proves the setup by trying: std::thread throws system_error when the thread cannot be
    // created.
    std::thread probe([] {});
    probe.join();
    return "a thread still started";
  } catch (const std::system_error&) {
    return "";
  }
}

bool UnderShadowMemorySanitizer() { return testfiles::kAddressSanitizer || testfiles::kThreadSanitizer; }

std::string LoggerText(std::size_t rows) {
  std::string text;
  text.reserve(rows * 48);
  char line[96];
  for (std::size_t i = 0; i < rows; ++i) {
    // The row number counts milliseconds: row 3661001 is stamped 01:01:01.001, and the clock wraps
    // after 24 hours with the date unchanged.
    const int n = std::snprintf(line, sizeof line, "2026/12/22 %02zu:%02zu:%02zu.%03zu,%zu.%03zu,%zu,-%zu.5,%zuE-3\r\n",
                                i / 3600000 % 24, i / 60000 % 60, i / 1000 % 60, i % 1000, i % 97, i % 1000, i % 13,
                                i % 7, i % 100000);
    text.append(line, std::size_t(n));
  }
  return text;
}

std::string WindowThin(const std::string& bytes, int interval, ThinMode mode) {
  DocumentState doc;
  LoadOptions load;
  load.limits.threads = kThreads;
  const Status split = SplitText(ByteBuffer::Copy(bytes), doc.SourceTable, load);
  // NoRecord is accepted too, so a text without records can still go through thinning and writing.
  EXPECT_TRUE(ok(split) || split == Status::NoRecord) << zerbilo::Describe(split);
  ThinHooks hooks;
  hooks.threads = kThreads;
  EXPECT_TRUE(ok(ThinRows(doc, std::to_string(interval), {mode}, hooks)));
  std::string out;
  {
    StringSink sink(out);
    EXPECT_TRUE(ok(WriteTable(doc.ResultTable, sink)));
  }
  return out;
}

std::string BatchThin(const std::string& bytes, int interval, ThinMode mode, std::size_t chunk,
                      std::size_t skimSegment) {
  // A memory file gives StreamThin a real descriptor without touching a disk. Writing leaves its
  // offset at the end, hence the rewind before the run.
  const int fd = ::memfd_create("zerbilo-faults", MFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error("memfd_create");
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w <= 0) throw std::runtime_error("write to memfd");
    done += std::size_t(w);
  }
  ::lseek(fd, 0, SEEK_SET);
  StreamOptions options;
  // The interval has to fit 16 bits, so 32767 is the largest usable value.
  options.thinning.interval = std::int16_t(interval);
  options.thinning.mode = mode;
  options.chunkBytes = chunk;
  options.threads = kThreads;
  if (skimSegment > 0) {
    // With no minimum size, even a text of a few bytes qualifies for segmented reading; a
    // skimSegment of 0 leaves both defaults in place.
    options.skimMinBytes = 0;
    options.skimSegmentBytes = skimSegment;
  }
  std::string out;
  StreamOutcome outcome;
  {
    StringSink sink(out);
    outcome = StreamThin(fd, sink, options);
  }
  ::close(fd);
  EXPECT_TRUE(outcome.ok()) << "error " << outcome.error << ", " << zerbilo::Describe(outcome.status);
  return out;
}

}  // namespace zerbilo::faults
