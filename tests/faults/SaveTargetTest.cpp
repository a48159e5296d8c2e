// What a save writes onto, and what it leaves: names up to the longest a
// folder allows, the mode of new files while other threads create files,
// targets the user may or may not write (against what a shell's > does),
// and symbolic links that name no file yet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "FaultSupport.h"
#include "FileIO.h"

namespace zerbilo::faults {
namespace {

const std::string kOld = "old,bytes\r\n";
const std::string kNew = "new,bytes\r\nin,two\r\n";

SaveOutcome SaveText(const fs::path& path, const std::string& text = kNew) {
  return SaveFileSafely(path.string(), [&](ByteSink& sink) {
    sink.Append(text);
    return Status::Ok;
  });
}

// Puts saves back to their default however the test ends.
struct UnnamedFilesGuard {
  explicit UnnamedFilesGuard(bool allow) { AllowUnnamedFiles(allow); }
  ~UnnamedFilesGuard() { AllowUnnamedFiles(true); }
};

// A name of exactly `bytes` bytes ending in ".csv", of ASCII letters or of
// three-byte characters (and ASCII to make up the length).
std::string NameOf(std::size_t bytes, bool japanese) {
  std::string name;
  while (japanese && name.size() + 3 + 4 <= bytes) name += "\xE8\xA8\x98";  // 記
  name.append(bytes - 4 - name.size(), 'a');
  return name + ".csv";
}

TEST(SaveTarget, NamesUpToTheLongestAllowedAreSavedAndLeaveNothing) {
  TempDir dir;
  const std::string input = (dir / "input.csv").string();
  Spit(input, LoggerText(100));
  const std::string thinned = [&] {
    const Outcome r = Thin({"-n", "2", input});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }();
  for (const bool unnamed : {true, false}) {
    const UnnamedFilesGuard guard(unnamed);
    for (const std::size_t length : {200u, 247u, 248u, 251u, 254u, 255u}) {
      for (const bool japanese : {false, true}) {
        for (const bool exists : {false, true}) {
          const std::string name = NameOf(length, japanese);
          SCOPED_TRACE(std::to_string(length) + " bytes" + (japanese ? ", Japanese" : "") +
                       (exists ? ", replacing a file" : ", a new file") + (unnamed ? "" : ", named temporary"));
          TempDir folder;
          const fs::path target = folder / name;
          if (exists) Spit(target, kOld);
          const SaveOutcome saved = SaveText(target);
          EXPECT_TRUE(saved.ok()) << ErrorText(saved.error);
          EXPECT_EQ(Slurp(target), kNew);
          EXPECT_EQ(Listing(folder.path()), std::vector<std::string>{name});
          if (!unnamed) continue;
          // The batch tool, which always saves the default way.
          const std::vector<std::string> args{"-n", "2", "-o", target.string(), input};
          const Outcome r = Thin(args);
          EXPECT_EQ(r.status, 0) << Describe(args, r);
          EXPECT_EQ(Slurp(target), thinned);
          EXPECT_EQ(Listing(folder.path()), std::vector<std::string>{name});
        }
      }
    }
  }
}

TEST(SaveTarget, NewFilesGetTheStartingUmaskWhileOtherThreadsSave) {
  // The umask this process started with, read before any thread runs.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  const mode_t expected = 0666 & ~mask;
  TempDir dir;
  constexpr int kThreadsSaving = 32, kEach = 40;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreadsSaving; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%d_%d.csv", t, i);
        const fs::path path = dir / name;
        struct stat st {};
        if (!SaveText(path).ok() || ::stat(path.c_str(), &st) != 0 || (st.st_mode & 07777) != expected) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0) << "of " << kThreadsSaving * kEach << " new files";

  // The batch tool saving many files side by side under umask 022.
  TempDir inputs, outputs;
  std::vector<std::string> args{"-n", "2", "-O", outputs.path().string()};
  for (int i = 0; i < 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "in%d.csv", i);
    const fs::path in = inputs / name;
    Spit(in, "1\r\n2\r\n3\r\n4\r\n");
    args.push_back(in.string());
  }
  const mode_t before = ::umask(022);
  int worldWritable = 0;
  for (int run = 0; run < 10; ++run) {
    const Outcome r = Thin(args);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& e : fs::directory_iterator(outputs.path())) {
      struct stat st {};
      ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
      if ((st.st_mode & 07777) != 0644) ++worldWritable;
      fs::remove(e.path());
    }
  }
  ::umask(before);
  EXPECT_EQ(worldWritable, 0) << "outputs without mode 0644 under umask 022";
}

// A symbolic link that names no file yet: the file it names is written and
// the link stays; one whose folder is missing fails and makes nothing.
TEST(SaveTarget, DanglingLinkIsWrittenThrough) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link, what it names (relative to the folder)
    std::string written;                                     // the file that must result; "" when none may
  } cases[] = {
      {"relative", {{"out.csv", "sub/new.csv"}}, "sub/new.csv"},
      {"absolute", {{"out.csv", "@/sub/new.csv"}}, "sub/new.csv"},
      {"a chain of two", {{"out.csv", "mid.csv"}, {"mid.csv", "sub/new.csv"}}, "sub/new.csv"},
      {"relative to a link in a subfolder", {{"out.csv", "sub/l.csv"}, {"sub/l.csv", "new.csv"}}, "sub/new.csv"},
      {"into a missing folder", {{"out.csv", "none/new.csv"}}, ""},
  };
  for (const bool tool : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (tool ? ", batch tool" : ", window save"));
      TempDir dir;
      fs::create_directory(dir / "sub");
      const fs::path input = dir / "input.csv";
      Spit(input, "1\r\n2\r\n");
      for (const auto& [link, to] : c.links) {
        fs::create_symlink(to[0] == '@' ? dir.path().string() + to.substr(1) : to, dir / link);
      }
      bool saved = false;
      if (tool) {
        const std::vector<std::string> args{"-n", "2", "-o", (dir / "out.csv").string(), input.string()};
        const Outcome r = Thin(args);
        saved = r.status == 0;
        EXPECT_EQ(saved, !c.written.empty()) << Describe(args, r);
      } else {
        const SaveOutcome outcome = SaveText(dir / "out.csv", "1\r\n");
        saved = outcome.ok();
        EXPECT_EQ(saved, !c.written.empty()) << ErrorText(outcome.error);
      }
      for (const auto& [link, to] : c.links) {
        EXPECT_TRUE(fs::is_symlink(dir / link)) << link << " is no longer a link";
      }
      if (!c.written.empty()) {
        EXPECT_EQ(Slurp(dir / c.written), "1\r\n");
      }
      std::size_t files = 0;
      for (const auto& e : fs::directory_iterator(dir / "sub")) files += fs::is_regular_file(e.symlink_status());
      EXPECT_EQ(files, c.written.empty() ? 0u : 1u) << "files made in the subfolder";
    }
  }
}

// What the user may write, as the user nobody: the save does what a shell's
// > does, except that a file it could only write over in place (its folder
// may not be written) is refused with that reason.
TEST(SaveTarget, PermissionsAsAShellWouldSeeThem) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to set up files of two users";
  }
  const uid_t nobody = 65534;
  const struct {
    const char* name;
    mode_t folder;
    bool folderNobodys;
    mode_t file;  // 0: no file
    bool fileNobodys;
    bool throughLink;  // the target is a link to the file
    int error;         // what the save says; 0: it writes
    bool shellWrites;
  } cases[] = {
      {"a file of another user, not writable", 0777, false, 0644, false, false, EACCES, false},
      {"the user's own file without write permission", 0755, true, 0444, true, false, EACCES, false},
      {"a link to a file that may not be written", 0777, false, 0644, false, true, EACCES, false},
      {"a file anyone may write", 0777, false, 0666, false, false, 0, true},
      {"a writable file in a folder that may not be written", 0755, false, 0666, false, false, kFolderNotWritable,
       true},
      {"a new file in a folder that may not be written", 0755, false, 0, false, false, EACCES, false},
      {"a new file in the user's folder", 0755, true, 0, false, false, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const int who : {0, 1, 2}) {  // the shell, the core's save, the batch tool
      TempDir dir;
      const fs::path folder = dir / "folder";
      fs::create_directory(folder);
      const fs::path file = folder / "target.csv";
      if (c.file != 0) {
        Spit(file, kOld);
        ASSERT_EQ(::chmod(file.c_str(), c.file), 0);
        if (c.fileNobodys) {
          ASSERT_EQ(::chown(file.c_str(), nobody, nobody), 0);
        }
      }
      if (c.folderNobodys) {
        ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
      }
      ASSERT_EQ(::chmod(folder.c_str(), c.folder), 0);
      fs::path target = file;
      if (c.throughLink) {
        target = dir / "link.csv";
        fs::create_symlink(file, target);
      }
      const fs::path input = dir / "input.csv";
      Spit(input, "n,e\r\nw,x\r\n");
      ::chmod(input.c_str(), 0644);
      const std::string written = "n,e\r\n";
      bool wrote = false;
      if (who == 2) {
        const std::vector<std::string> args{"-n", "2", "-o", target.string(), input.string()};
        const Outcome r = Thin(args, ChildSetup::User(As::Nobody));
        if (r.status == 126) {
          GTEST_SKIP() << r.err;
        }
        wrote = r.status == 0;
        if (!wrote) {
          EXPECT_NE(r.err.find(ErrorText(c.error)), std::string::npos) << Describe(args, r);
        }
      } else {
        const std::string said = InChild([&]() -> std::string {
          if (const std::string why = BecomeNobody(); !why.empty()) return "SKIP: " + why;
          if (who == 0) {
            const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (fd < 0) return "refused";
            const bool good = ::write(fd, written.data(), written.size()) == ssize_t(written.size());
            ::close(fd);
            return good ? "" : "write failed";
          }
          const SaveOutcome saved = SaveText(target, written);
          if (saved.ok()) return "";
          return saved.error == c.error ? "refused" : "refused with " + ErrorText(saved.error);
        });
        if (said.rfind("SKIP: ", 0) == 0) {
          GTEST_SKIP() << said.substr(6);
        }
        wrote = said.empty();
        if (!wrote) {
          EXPECT_EQ(said, "refused");
        }
      }
      const bool expected = who == 0 ? c.shellWrites : c.error == 0;
      EXPECT_EQ(wrote, expected) << (who == 0 ? "the shell" : who == 1 ? "the save" : "the batch tool");
      if (c.file != 0 || wrote) {
        EXPECT_EQ(Slurp(file), wrote ? written : kOld);
      }
      ::chmod(folder.c_str(), 0755);
      const std::vector<std::string> left = Listing(folder);
      EXPECT_EQ(left.size(), c.file != 0 || wrote ? 1u : 0u) << "files left in the folder";
    }
  }
}

}  // namespace
}  // namespace zerbilo::faults
