// Saving when the world fights back: a full disk, a failing write, a full
// device, a folder we may not write, a process killed halfway. Every case
// runs through the window's save (SaveTable) and the batch tool, and every
// failure must be reported while the target keeps its old bytes and no
// temporary file stays behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Command.h"
#include "FaultSupport.h"
#include "FileIO.h"
#include "Pipeline.h"

namespace zerbilo::faults {
namespace {

const std::string kOld = "old,bytes\r\nthat,must\r\nsurvive,whole\r\n";

// The result of thinning `text` (N = 2, simple) in the window.
DocumentState Thinned(const std::string& text) {
  DocumentState doc;
  EXPECT_TRUE(ok(SplitText(ByteBuffer::Copy(text), doc.SourceTable)));
  EXPECT_TRUE(ok(ThinRows(doc, "2", {ThinMode::Simple})));
  return doc;
}

// Collects the checks a forked child makes, for the parent to report.
struct ChildChecks {
  std::string failures;
  void Expect(bool good, const std::string& what) {
    if (!good) failures += what + "\n";
  }
};

std::string ReasonText(int error) { return ErrorText(error); }

// ---------------------------------------------------------------------------
// A real full disk: a small tmpfs mounted in a private mount namespace of a
// child process, so nothing outside the child ever sees it.

struct DiskCase {
  const char* name;
  bool fillFirst;    // fill the disk to the last byte before saving
  std::size_t rows;  // rows of the table to save (N = 2 halves them)
};
void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

class FullDisk : public ::testing::TestWithParam<DiskCase> {};

TEST_P(FullDisk, SaveFailsAndLeavesTheTargetAsItWas) {
  const DiskCase c = GetParam();
  TempDir dir;
  const fs::path disk = dir / "disk";
  fs::create_directory(disk);
  const fs::path input = dir / "input.csv";
  Spit(input, LoggerText(c.rows));

  const std::string said = InChild([&]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("SKIP: unshare(CLONE_NEWNS): ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("SKIP: making mounts private: ") + std::strerror(errno);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0755") != 0)
      return std::string("SKIP: mounting a tmpfs: ") + std::strerror(errno);

    ChildChecks check;
    const fs::path target = disk / "target.csv";
    Spit(target, kOld);
    std::vector<std::string> expected{"target.csv"};
    if (c.fillFirst) {
      const int fd = ::open((disk / "filler").c_str(), O_WRONLY | O_CREAT, 0644);
      const std::string block(4096, 'f');
      while (::write(fd, block.data(), block.size()) > 0) {
      }
      ::close(fd);
      expected.insert(expected.begin(), "filler");
    }

    // The window's save.
    const DocumentState doc = Thinned(Slurp(input));
    const SaveOutcome saved = SaveTable(target.string(), doc.ResultTable);
    check.Expect(saved.error == ENOSPC, "SaveTable: error " + std::to_string(saved.error) + ", not ENOSPC");
    check.Expect(Slurp(target) == kOld, "SaveTable changed the target");
    check.Expect(Listing(disk) == expected, "SaveTable left files behind");

    // The batch tool, in this child's mount namespace too.
    const std::vector<std::string> args{"-n", "2", "-o", target.string(), input.string()};
    const Outcome r = Thin(args);
    check.Expect(r.status == 1, "zerbilo-thin did not exit 1:\n" + Describe(args, r));
    check.Expect(
        r.err.find(target.string()) != std::string::npos && r.err.find(ReasonText(ENOSPC)) != std::string::npos,
        "zerbilo-thin's message names neither the file nor the reason:\n" + Describe(args, r));
    check.Expect(Slurp(target) == kOld, "zerbilo-thin changed the target");
    check.Expect(Listing(disk) == expected, "zerbilo-thin left files behind");
    ::umount(disk.c_str());
    return check.failures;
  });
  if (said.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << "no private tmpfs here (" << said.substr(6) << ")";
  EXPECT_EQ(said, "");
}

INSTANTIATE_TEST_SUITE_P(Disks, FullDisk,
                         ::testing::Values(DiskCase{"OutputLargerThanTheDisk", false, 100000},
                                           DiskCase{"SmallOutputOnAFullDisk", true, 20}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------------------
// Failures injected through the file-writing seam, for every writer of the
// process: the window's save and the batch tool's command run in-process.

struct WriteFault {
  const char* name;
  std::size_t allowBytes;   // bytes written before the fault strikes
  int error;                // errno from then on; 0: no hard failure
  std::size_t maxPiece;     // 0, or the most one call writes (short writes)
  bool interruptEvenCalls;  // every second call fails with EINTR first
};
void PrintTo(const WriteFault& c, std::ostream* os) { *os << c.name; }

WriteFault g_fault;
std::size_t g_written = 0;
std::size_t g_calls = 0;

ssize_t FaultyWrite(int fd, const void* data, std::size_t n) {
  ++g_calls;
  if (g_fault.interruptEvenCalls && g_calls % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  if (g_fault.error != 0 && g_written >= g_fault.allowBytes) {
    errno = g_fault.error;
    return -1;
  }
  if (g_fault.error != 0) n = std::min(n, g_fault.allowBytes - g_written);
  if (g_fault.maxPiece != 0) n = std::min(n, g_fault.maxPiece);
  const ssize_t w = ::write(fd, data, n);
  if (w > 0) g_written += std::size_t(w);
  return w;
}

class InjectedWrite : public ::testing::TestWithParam<WriteFault> {
 protected:
  void SetUp() override {
    g_fault = GetParam();
    g_written = g_calls = 0;
  }
  void TearDown() override { SetWriteFunction(nullptr); }
  void Arm() {
    g_written = g_calls = 0;
    SetWriteFunction(&FaultyWrite);
  }
  void Disarm() { SetWriteFunction(nullptr); }
};

// Runs the batch tool's command in this process; returns its exit status and
// what it wrote on standard error.
int RunCommand(std::vector<std::string> args, const fs::path& errFile, std::string& err) {
  args.insert(args.begin(), "zerbilo-thin");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(fd, 2);
  ::close(fd);
  const int status = cli::Run(int(args.size()), argv.data());
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  err = Slurp(errFile);
  return status;
}

TEST_P(InjectedWrite, FailureIsReportedAndTheTargetKeepsItsBytes) {
  const WriteFault& f = GetParam();
  TempDir dir;
  const std::string text = LoggerText(60000);  // about 2.6 MB in, 1.3 MB out
  const fs::path input = dir / "input.csv";
  Spit(input, text);
  const std::string expected = WindowThin(text, 2, ThinMode::Simple);
  const DocumentState doc = Thinned(text);

  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "over an existing file" : "to a new name");
    const fs::path target = dir / "target.csv";
    if (exists) Spit(target, kOld);
    const std::vector<std::string> before = Listing(dir.path());

    Arm();
    const SaveOutcome saved = SaveTable(target.string(), doc.ResultTable);
    Disarm();
    if (f.error != 0) {
      EXPECT_EQ(saved.error, f.error) << ErrorText(saved.error);
      if (exists) {
        EXPECT_EQ(Slurp(target), kOld);
      }
      EXPECT_EQ(Listing(dir.path()), before) << "a temporary file stayed, or the target was created";
    } else {
      EXPECT_TRUE(saved.ok()) << ErrorText(saved.error);
      EXPECT_EQ(Slurp(target), expected);
      if (exists)
        Spit(target, kOld);
      else
        fs::remove(target);
    }

    std::string err;
    Arm();
    const int status = RunCommand({"-n", "2", "-o", target.string(), input.string()}, dir / "stderr", err);
    Disarm();
    fs::remove(dir / "stderr");
    if (f.error != 0) {
      EXPECT_EQ(status, 1) << err;
      EXPECT_NE(err.find(target.string()), std::string::npos) << err;
      EXPECT_NE(err.find(ErrorText(f.error)), std::string::npos) << err;
      if (exists) {
        EXPECT_EQ(Slurp(target), kOld);
      }
      EXPECT_EQ(Listing(dir.path()), before) << "a temporary file stayed, or the target was created";
    } else {
      EXPECT_EQ(status, 0) << err;
      EXPECT_EQ(err, "");
      EXPECT_EQ(Slurp(target), expected);
    }
    std::error_code ec;
    fs::remove(target, ec);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, InjectedWrite,
                         ::testing::Values(WriteFault{"NoSpaceAtTheFirstWrite", 0, ENOSPC, 0, false},
                                           WriteFault{"NoSpaceAfterAPartialWrite", 100001, ENOSPC, 0, false},
                                           WriteFault{"InputOutputErrorMidway", 700000, EIO, 0, false},
                                           WriteFault{"QuotaExceededNearTheEnd", 1200000, EDQUOT, 0, false},
                                           WriteFault{"ShortWritesAreContinued", 0, 0, 4097, false},
                                           WriteFault{"InterruptedWritesAreRetried", 0, 0, 0, true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------------------
// A full device: a private twin of /dev/full in the test's folder. A save to
// a device is written in place; it must fail and leave the node a device.

TEST(FullDevice, WindowSaveFailsAndNeverReplacesTheNode) {
  TempDir dir;
  const fs::path full = dir / "full";
  if (::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
  ASSERT_EQ(::symlink("full", (dir / "link").c_str()), 0);
  const DocumentState small = Thinned("a,b\r\nc,d\r\n");
  const DocumentState big = Thinned(LoggerText(100000));

  for (const char* name : {"full", "link"}) {
    for (const DocumentState* doc : {&small, &big}) {
      SCOPED_TRACE(std::string(name) + (doc == &small ? ", one line" : ", megabytes"));
      const SaveOutcome saved = SaveTable((dir / name).string(), doc->ResultTable);
      EXPECT_EQ(saved.error, ENOSPC) << ErrorText(saved.error);
      struct stat st {};
      ASSERT_EQ(::stat(full.c_str(), &st), 0);
      EXPECT_TRUE(S_ISCHR(st.st_mode));
      EXPECT_EQ(st.st_rdev, makedev(1, 7));
      EXPECT_TRUE(fs::is_symlink(dir / "link"));
      EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"full", "link"}));
    }
  }
}

// ---------------------------------------------------------------------------
// A folder without write permission. Root may write anywhere, so the case
// runs as the user nobody when the tests run as root.

TEST(ReadOnlyFolder, SaveIsRefusedAndNothingChanges) {
  TempDir dir;
  const fs::path folder = dir / "locked";
  fs::create_directory(folder);
  const fs::path target = folder / "out.csv";
  Spit(target, kOld);
  // The file itself could be written in place: a safe save still must not.
  fs::permissions(target, fs::perms::all);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const fs::path input = dir / "input.csv";
  Spit(input, LoggerText(1000));
  fs::permissions(input, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  const fs::path fresh = folder / "new.csv";

  // Saving as this user, when it is not root, needs no change of user.
  const As as = ::geteuid() == 0 ? As::Nobody : As::Self;
  const std::string said = InChild([&]() -> std::string {
    if (as == As::Nobody) {
      if (const std::string why = BecomeNobody(); !why.empty()) return "SKIP: " + why;
    }
    ChildChecks check;
    const DocumentState doc = Thinned(Slurp(input));
    // The file that could be written in place is refused with the reason.
    for (const auto& [p, error] : {std::pair{target, kFolderNotWritable}, std::pair{fresh, EACCES}}) {
      const SaveOutcome saved = SaveTable(p.string(), doc.ResultTable);
      check.Expect(saved.error == error, p.filename().string() + ": SaveTable error " + std::to_string(saved.error) +
                                             " (" + ErrorText(saved.error) + ")");
    }
    return check.failures;
  });
  if (said.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << "cannot run as an unprivileged user: " << said.substr(6);
  EXPECT_EQ(said, "");
  EXPECT_EQ(Slurp(target), kOld);
  EXPECT_EQ(Listing(folder), std::vector<std::string>{"out.csv"});

  for (const auto& [p, error] : {std::pair{target, kFolderNotWritable}, std::pair{fresh, EACCES}}) {
    const std::vector<std::string> args{"-n", "2", "-o", p.string(), input.string()};
    const Outcome r = Thin(args, ChildSetup::User(as));
    EXPECT_EQ(r.status, 1) << Describe(args, r);
    EXPECT_NE(r.err.find(p.string()), std::string::npos) << Describe(args, r);
    EXPECT_NE(r.err.find(ErrorText(error)), std::string::npos) << Describe(args, r);
  }
  EXPECT_EQ(Slurp(target), kOld);
  EXPECT_EQ(Listing(folder), std::vector<std::string>{"out.csv"});
}

// ---------------------------------------------------------------------------
// A save killed at a random moment while it writes: the target is the whole
// old file or the whole new one, never a mix. Where the folder's file system
// makes files without a name (O_TMPFILE), nothing is left behind; elsewhere
// the temporary file of a killed save may stay (hidden, beside the target),
// and nothing else may.

bool FolderMakesUnnamedFiles(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Whether process `pid` has a file without a name in `folder` open, with
// bytes in it.
bool WritesUnnamedFile(pid_t pid, const fs::path& folder) {
  std::error_code ec;
  const std::string prefix = folder.string() + "/#";
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code lec;
    const std::string link = fs::read_symlink(e.path(), lec).string();
    if (lec || link.rfind(prefix, 0) != 0) continue;
    const auto size = fs::file_size(e.path(), lec);
    if (!lec && size > 0) return true;
  }
  return false;
}

struct KillTally {
  int killed = 0;          // the kill came while the save ran
  int finishedFirst = 0;   // the save was done before the kill
  int old = 0, fresh = 0;  // what the target held afterwards
  int leftoverTemps = 0;   // temporary files found after a kill
};

// Waits until the save has started writing (a temporary file, named beside
// the target or unnamed, holds bytes, or the target itself no longer has its
// old size) or `pid` ended, then kills it after a random pause of up to `span`
// microseconds (about as long as a whole save takes, so that kills land
// while writing, syncing and renaming, and now and then after the end).
bool KillDuringWrite(pid_t pid, const fs::path& folder, unsigned span, std::mt19937& rng, int sig = SIGKILL) {
  for (bool writing = false; !writing;) {
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) return false;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      std::error_code ec;
      const auto size = fs::file_size(e.path(), ec);
      if (ec) continue;
      if ((name.rfind(".target.csv.", 0) == 0 && size > 0) || (name == "target.csv" && size != kOld.size()))
        writing = true;
    }
    if (!writing) writing = WritesUnnamedFile(pid, folder);
    if (!writing) ::usleep(200);
  }
  ::usleep(std::uniform_int_distribution<unsigned>(0, span)(rng));
  ::kill(pid, sig);
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFSIGNALED(st);
}

// Microseconds that `run` takes.
unsigned Duration(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return unsigned(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

void CheckOldOrNew(const fs::path& folder, const std::string& newBytes, KillTally& tally) {
  const std::string now = Slurp(folder / "target.csv");
  EXPECT_TRUE(now == kOld || now == newBytes) << "the target holds " << now.size() << " bytes: neither the old "
                                              << kOld.size() << " nor the new " << newBytes.size();
  if (now == kOld) ++tally.old;
  if (now == newBytes) ++tally.fresh;
  for (const std::string& name : Listing(folder)) {
    if (name == "target.csv" || name == "input.csv") continue;
    EXPECT_EQ(name.rfind(".target.csv.", 0), 0u) << "unexpected file " << name;
    ++tally.leftoverTemps;
    fs::remove(folder / name);
  }
}

void Report(const char* who, const KillTally& t) {
  ::testing::Test::RecordProperty("killed", t.killed);
  ::testing::Test::RecordProperty("leftover_temporary_files", t.leftoverTemps);
  std::printf(
      "%s: %d saves killed while running, %d finished first; target old %d times, new %d times; %d hidden "
      "temporary files left behind\n",
      who, t.killed, t.finishedFirst, t.old, t.fresh, t.leftoverTemps);
}

TEST(KilledSave, BatchToolLeavesTheOldOrTheNewTarget) {
  TempDir dir;
  const fs::path input = dir / "input.csv";
  Spit(input, LoggerText(800000));  // about 35 MB
  const fs::path target = dir / "target.csv";
  Outcome whole;
  const unsigned span = Duration([&] { whole = Thin({"-n", "2", "-o", target.string(), input.string()}); });
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string newBytes = Slurp(target);
  ASSERT_GT(newBytes.size(), std::size_t(10) << 20);

  std::mt19937 rng(std::random_device{}());
  KillTally tally;
  for (int round = 0; round < 5; ++round) {
    Spit(target, kOld);
    const pid_t pid = StartThin({"-n", "2", "-o", target.string(), input.string()});
    if (KillDuringWrite(pid, dir.path(), span, rng))
      ++tally.killed;
    else
      ++tally.finishedFirst;
    CheckOldOrNew(dir.path(), newBytes, tally);
  }
  Report("batch tool", tally);
  if (FolderMakesUnnamedFiles(dir.path())) {
    EXPECT_EQ(tally.leftoverTemps, 0);
  }
}

TEST(KilledSave, WindowSaveLeavesTheOldOrTheNewTarget) {
  TempDir dir;
  const std::string text = LoggerText(800000);
  const DocumentState doc = Thinned(text);
  const fs::path target = dir / "target.csv";
  const unsigned span = Duration([&] { ASSERT_TRUE(SaveTable(target.string(), doc.ResultTable).ok()); });
  const std::string newBytes = Slurp(target);

  std::mt19937 rng(std::random_device{}());
  KillTally tally;
  for (int round = 0; round < 5; ++round) {
    Spit(target, kOld);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const SaveOutcome saved = SaveTable(target.string(), doc.ResultTable);
      _exit(saved.ok() ? 0 : 1);
    }
    if (KillDuringWrite(pid, dir.path(), span, rng))
      ++tally.killed;
    else
      ++tally.finishedFirst;
    CheckOldOrNew(dir.path(), newBytes, tally);
  }
  Report("window save", tally);
  if (FolderMakesUnnamedFiles(dir.path())) {
    EXPECT_EQ(tally.leftoverTemps, 0);
  }
}

// Interrupted (Ctrl-C), asked to end or another signal whose default ends
// the process, instead of killed: the save's temporary file goes too, named
// or not, and the signal still ends the process.
TEST(InterruptedSave, LeavesTheOldOrTheNewTargetAndNoTemporaryFile) {
  TempDir dir;
  const std::string text = LoggerText(800000);
  const fs::path input = dir / "input.csv";
  Spit(input, text);
  const fs::path target = dir / "target.csv";
  const std::vector<std::string> args{"-n", "2", "-o", target.string(), input.string()};
  const DocumentState doc = Thinned(text);
  const struct {
    const char* who;
    std::function<pid_t()> start;
  } savers[] = {
      {"batch tool", [&] { return StartThin(args); }},
      {"window save",
       [&] {
         const pid_t pid = ::fork();
         if (pid == 0) {
           RemoveTemporaryFilesOnSignals();
           _exit(SaveTable(target.string(), doc.ResultTable).ok() ? 0 : 1);
         }
         return pid;
       }},
      {"window save through a named temporary file",
       [&] {
         const pid_t pid = ::fork();
         if (pid == 0) {
           AllowUnnamedFiles(false);
           RemoveTemporaryFilesOnSignals();
           _exit(SaveTable(target.string(), doc.ResultTable).ok() ? 0 : 1);
         }
         return pid;
       }},
  };
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ};
  std::mt19937 rng(std::random_device{}());
  for (const auto& saver : savers) {
    SCOPED_TRACE(saver.who);
    const unsigned span = Duration([&] {
      int st = 0;
      ::waitpid(saver.start(), &st, 0);
      ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    });
    const std::string newBytes = Slurp(target);
    KillTally tally;
    for (const int sig : signals) {
      Spit(target, kOld);
      if (KillDuringWrite(saver.start(), dir.path(), span, rng, sig))
        ++tally.killed;
      else
        ++tally.finishedFirst;
      CheckOldOrNew(dir.path(), newBytes, tally);
    }
    Report(saver.who, tally);
    EXPECT_EQ(tally.leftoverTemps, 0);
  }
}

}  // namespace
}  // namespace zerbilo::faults
