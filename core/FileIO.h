// File input and output for both front ends. Reading takes a whole file into
// one buffer; saving writes a temporary file beside a regular target and
// renames it over the target, so a failure never truncates or empties an
// existing file. A target that exists and is not a regular file (a device, a
// pipe) is written in place and never replaced.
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

// Reads the whole file: a regular file in pieces on up to `threads` threads
// at once. Returns 0 or an errno value: EISDIR for a folder, EFBIG when it
// is larger than `maxBytes`, ENOMEM when memory runs out, ECANCELED when
// `stop` was set.
[[nodiscard]] int ReadWholeFile(const std::string& path, std::shared_ptr<ByteBuffer>& out,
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

// What a save did: `error` is 0 or the errno of the step that failed, and
// `status` the producer's status (the file is left untouched unless both are
// fine).
struct SaveOutcome {
  Status status = Status::Ok;
  int error = 0;
  bool ok() const noexcept { return zerbilo::ok(status) && error == 0; }
};

// Whether a save waits for the new file's bytes to reach the disk before it
// renames the file over the target (fsync). Without the wait a save is
// still whole or absent when the process dies; only a crash of the whole
// system may then leave less.
enum class Durability { WaitForDisk, NoWait };

// Writes what `produce` puts into the sink to `path` as described above. The
// new file keeps the permissions (and, where allowed, the owner) of the file
// it replaces; a new file gets 0666 less the umask.
SaveOutcome SaveFileSafely(const std::string& path, const std::function<Status(ByteSink&)>& produce,
                           Durability durability = Durability::WaitForDisk);

// Removes the temporary file of every save under way. Safe in a signal
// handler.
void RemoveTemporaryFiles() noexcept;

// Makes SIGINT, SIGTERM and SIGHUP remove those files before they end the
// process as they would have (a signal that is ignored stays ignored).
void RemoveTemporaryFilesOnSignals() noexcept;

// The write(2) that every file sink uses; tests replace it to inject faults.
using WriteFunction = ssize_t (*)(int fd, const void* data, std::size_t n);
void SetWriteFunction(WriteFunction fn) noexcept;  // nullptr: the real one

// Whether the names `a` and `b` lead to the same file: the same path once
// links are resolved (also when `b` does not exist yet), or the same device
// and inode (a hard link, a bind mount).
bool SameFile(const std::string& a, const std::string& b);

// The system's text for an errno value.
std::string ErrorText(int error);

}  // namespace zerbilo
