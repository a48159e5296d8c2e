// File input and output for both front ends, the one place that calls the
// system's file functions. Reading takes a whole file into one buffer;
// saving writes a new file in the target's folder and renames it over the
// target, so a failure never truncates or empties an existing file. A target
// that exists and is not a regular file (a device, a pipe) is written in
// place and never replaced.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ByteSink.h"
#include "Module1.h"
#include "Progress.h"
#include "Status.h"

namespace zerbilo {

// Reasons beside the errno values, told by ErrorText like them.
// A regular file became shorter while it was read: what was read is not the
// file, and nothing is made of it.
inline constexpr int kFileShrank = 0x10001;
// A save onto a file that may be written, in a folder that may not: the
// file would have to be written over, which a failure would leave torn, so
// the save is refused.
inline constexpr int kFolderNotWritable = 0x10002;

// Reads the whole file: a regular file in pieces on up to `threads` threads
// at once, to the size it had when it was opened (what is added later is not
// read). A failure is an errno value: EISDIR for a folder, EFBIG when it is
// larger than `maxBytes`, ENOMEM when memory runs out, kFileShrank when it
// became shorter meanwhile; Status::Stopped when `stop` was set.
[[nodiscard]] Outcome ReadWholeFile(const std::string& path, std::shared_ptr<ByteBuffer>& out,
                                    std::uint64_t maxBytes = UINT64_MAX, const ProgressFn& progress = {},
                                    unsigned threads = 1, const StopFlag* stop = nullptr);

// The same, but a regular file of the size of `held` (a text read before) is
// first compared with it as it is read, a piece at a time on each thread,
// without a second copy of the file: when every byte is equal, `same` is set
// and `out` left as it was, so that the caller keeps sharing `held`; from the
// first difference on the file is read whole as above.
[[nodiscard]] Outcome ReadWholeFileUnlessHeld(const std::string& path, const ByteBuffer& held,
                                              std::shared_ptr<ByteBuffer>& out, bool& same,
                                              std::uint64_t maxBytes = UINT64_MAX, const ProgressFn& progress = {},
                                              unsigned threads = 1, const StopFlag* stop = nullptr);

// A sink that writes to a file descriptor; remembers the first error.
class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd, std::size_t capacity = std::size_t(1) << 20) : ByteSink(capacity), fd_(fd) {}
  ~FdSink() override = default;

 protected:
  int Drain(const char* data, std::size_t n) override;

 private:
  int fd_;
};

// Whether a save waits for the new file's bytes to reach the disk before it
// renames the file over the target (fsync). Without the wait a save is
// still whole or absent when the process dies; only a crash of the whole
// system may then leave less.
enum class Durability { WaitForDisk, NoWait };

// Writes what `produce` puts into the sink to `path` as described above. A
// symbolic link is followed, also one that names no file yet: the file it
// names is written, the link stays. The new file is made without a name
// where the file system allows (O_TMPFILE) and named once it is whole, so
// that even a killed save leaves nothing behind; elsewhere it is a hidden
// file beside the target, never with a longer name than the target's when
// that one is near the longest allowed. It keeps the permissions (and, where
// allowed, the owner) of the file it replaces; a new file gets 0666 less the
// umask the program started with. A target that may not be written is
// refused with the reason a shell's > would give (EACCES, EROFS ...), and one
// in a folder that may not be written with kFolderNotWritable.
Outcome SaveFileSafely(const std::string& path, const std::function<Status(ByteSink&)>& produce,
                       Durability durability = Durability::WaitForDisk);

// The size of the regular file open as `fd`; kNotRegular for anything else
// (a pipe, a device) or when it cannot be told.
inline constexpr std::uint64_t kNotRegular = UINT64_MAX;
std::uint64_t RegularFileSize(int fd) noexcept;

// Whether the two paths name one file (the same device and inode, links
// followed); false when either names none.
bool SameFile(const std::string& a, const std::string& b);
// Whether `path` names the file open as `fd`.
bool NamesOpenFile(const std::string& path, int fd);

// Removes the temporary file of every save under way that has a name. Safe
// in a signal handler.
void RemoveTemporaryFiles() noexcept;

// Makes SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM and
// SIGXFSZ remove those files before they end the process as they would have
// (a signal that is ignored or handled stays so).
void RemoveTemporaryFilesOnSignals() noexcept;

// The write(2) that every file sink uses; tests replace it to inject faults.
using WriteFunction = ssize_t (*)(int fd, const void* data, std::size_t n);
void SetWriteFunction(WriteFunction fn) noexcept;  // nullptr: the real one

// Whether saves make their new file unnamed where the file system allows
// (the default); tests switch it off to try the hidden named file.
void AllowUnnamedFiles(bool allow) noexcept;

// The system's text for an errno value.
std::string ErrorText(int error);

}  // namespace zerbilo
