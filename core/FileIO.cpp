// POSIX file access: whole-file reads and the save-by-rename.
#include "FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>

#include "NamedFiles.h"
#include "Threads.h"

namespace zerbilo {
namespace {

WriteFunction g_write = nullptr;

ssize_t DoWrite(int fd, const void* data, std::size_t n) {
  return g_write ? g_write(fd, data, n) : ::write(fd, data, n);
}

// Closes the descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int Release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

#ifndef _WIN32  // Windows saves in windows/Save.cpp
int CloseChecked(Fd& f) { return ::close(f.Release()) == 0 ? 0 : errno; }

// The temporary files of the saves under way, for a signal handler to
// remove. A slot's path is read under a sequence count (odd while the slot
// changes), so the handler never acts on a half-written path.
struct TempSlot {
  std::atomic<unsigned> seq{0};
  bool live = false;
  char path[PATH_MAX];
};
TempSlot g_temps[32];  // the batch tool saves up to one file per core at once
std::mutex g_claimMu;
bool g_claimed[std::size(g_temps)] = {};

void SetSlot(TempSlot& slot, const char* path) noexcept {
  slot.seq.fetch_add(1, std::memory_order_acq_rel);
  if (path) std::strcpy(slot.path, path);
  slot.live = path != nullptr;
  slot.seq.fetch_add(1, std::memory_order_acq_rel);
}

// Holds a temporary file's name in a slot while the file may exist.
class TempRegistration {
 public:
  explicit TempRegistration(const std::string& path) {
    if (path.size() >= PATH_MAX) return;
    std::lock_guard<std::mutex> lock(g_claimMu);
    for (std::size_t i = 0; i < std::size(g_temps); ++i) {
      if (g_claimed[i]) continue;
      g_claimed[i] = true;
      slot_ = int(i);
      SetSlot(g_temps[i], path.c_str());
      return;
    }
  }
  ~TempRegistration() {
    if (slot_ < 0) return;
    SetSlot(g_temps[slot_], nullptr);
    std::lock_guard<std::mutex> lock(g_claimMu);
    g_claimed[slot_] = false;
  }
  TempRegistration(const TempRegistration&) = delete;
  TempRegistration& operator=(const TempRegistration&) = delete;

 private:
  int slot_ = -1;
};

extern "C" void RemoveTemporaryFilesAndEnd(int sig) {
  const int saved = errno;
  RemoveTemporaryFiles();
  errno = saved;
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

#endif
}  // namespace

#ifndef _WIN32
void RemoveTemporaryFiles() noexcept {
  for (TempSlot& slot : g_temps) {
    const unsigned before = slot.seq.load(std::memory_order_acquire);
    if (before & 1) continue;
    char path[PATH_MAX];
    const bool live = slot.live;
    if (live) std::memcpy(path, slot.path, sizeof path);
    if (slot.seq.load(std::memory_order_acquire) != before || !live) continue;
    path[PATH_MAX - 1] = '\0';
    ::unlink(path);
  }
}

void RemoveTemporaryFilesOnSignals() noexcept {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = RemoveTemporaryFilesAndEnd;
    sigemptyset(&act.sa_mask);
    ::sigaction(sig, &act, nullptr);
  }
}
#endif

void SetWriteFunction(WriteFunction fn) noexcept { g_write = fn; }

std::string ErrorText(int error) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be in buf.
  return ::strerror_r(error, buf, sizeof buf);
}

int FdSink::Drain(const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = DoWrite(fd_, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (w == 0) return EIO;
    data += w;
    n -= std::size_t(w);
  }
  return 0;
}

namespace {

// Reads [0, size) of a regular file in pieces side by side; returns the
// bytes read (fewer when the file shrank), or -1 with errno set.
std::int64_t ReadInPieces(int fd, char* dst, std::size_t size, unsigned threads, const ProgressFn& progress,
                          const StopFlag* stop) {
  constexpr std::size_t kPiece = std::size_t(16) << 20;
  const std::size_t pieces = (size + kPiece - 1) / kPiece;
  std::atomic<std::size_t> next{0}, done{0};
  std::atomic<std::size_t> shortAt{SIZE_MAX};  // the first piece that came short
  std::atomic<int> failed{0};
  RunShares(std::min<std::size_t>(std::max(1u, threads), pieces), [&](std::size_t t) {
    for (std::size_t i; (i = next.fetch_add(1)) < pieces;) {
      if (failed.load() != 0 || StopAsked(stop)) return;
      const std::size_t a = i * kPiece, n = std::min(kPiece, size - a);
      std::size_t got = 0;
      while (got < n) {
        const ssize_t r = ::pread(fd, dst + a + got, n - got, off_t(a + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
          failed.store(errno ? errno : EIO);
          return;
        }
        if (r == 0) break;
        got += std::size_t(r);
      }
      if (got < n) {
        std::size_t was = shortAt.load();
        while (a + got < was && !shortAt.compare_exchange_weak(was, a + got)) {
        }
      }
      const std::size_t all = done.fetch_add(got) + got;
      if (t == 0 && progress) progress(all, size);  // the calling thread reports
    }
  });
  if (const int e = failed.load(); e != 0) {
    errno = e;
    return -1;
  }
  return std::int64_t(std::min(size, shortAt.load()));
}

}  // namespace

int ReadWholeFile(const std::string& path, std::shared_ptr<ByteBuffer>& out, std::uint64_t maxBytes,
                  const ProgressFn& progress, unsigned threads, const StopFlag* stop) {
  Fd f{OpenNamed(path, O_RDONLY)};
  if (f.fd < 0) return errno;
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  try {
    std::shared_ptr<ByteBuffer> buf;
    std::size_t used = 0;
    if (S_ISREG(st.st_mode)) {
      if (std::uint64_t(st.st_size) > maxBytes || std::uint64_t(st.st_size) > SIZE_MAX / 2) return EFBIG;
      // One spare byte tells whether the file grew since fstat.
      buf = ByteBuffer::Allocate(std::size_t(st.st_size) + 1);
      const std::int64_t got = ReadInPieces(f.fd, buf->MutableData(), std::size_t(st.st_size), threads, progress, stop);
      if (got < 0) return errno;
      if (StopAsked(stop)) return ECANCELED;
      used = std::size_t(got);
      if (used < std::size_t(st.st_size)) {
        buf->Shrink(used);  // the file shrank while it was read
        out = std::move(buf);
        return 0;
      }
      if (::lseek(f.fd, off_t(used), SEEK_SET) < 0) return errno;
    } else {
      buf = ByteBuffer::Allocate(std::size_t(1) << 20);
    }
    // A stream, or a file that grew: read on to its end.
    constexpr std::size_t kStep = std::size_t(8) << 20;
    for (;;) {
      if (StopAsked(stop)) return ECANCELED;
      if (used == buf->size()) {
        // A growing file or a stream: double the room.
        if (used >= maxBytes) return EFBIG;
        auto bigger = ByteBuffer::Allocate(buf->size() * 2);
        std::memcpy(bigger->MutableData(), buf->data(), used);
        buf = std::move(bigger);
      }
      const std::size_t want = std::min(kStep, buf->size() - used);
      const ssize_t r = ::read(f.fd, buf->MutableData() + used, want);
      if (r < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (r == 0) break;
      used += std::size_t(r);
      if (progress) progress(used, std::uint64_t(st.st_size));
    }
    if (used > maxBytes) return EFBIG;
    buf->Shrink(used);
    out = std::move(buf);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return 0;
}

#ifndef _WIN32
namespace {

// Writes into an existing file that is not a regular file (a device, a pipe),
// in place.
SaveOutcome SaveInPlace(const std::string& path, const std::function<Status(ByteSink&)>& produce) {
  SaveOutcome out;
  Fd f{::open(path.c_str(), O_WRONLY | O_CLOEXEC)};
  if (f.fd < 0) {
    out.error = errno;
    return out;
  }
  FdSink sink(f.fd);
  out.status = produce(sink);
  sink.Flush();
  out.error = sink.Error();
  const int closed = CloseChecked(f);
  if (out.error == 0) out.error = closed;
  return out;
}

}  // namespace

SaveOutcome SaveFileSafely(const std::string& path, const std::function<Status(ByteSink&)>& produce,
                           Durability durability) {
  SaveOutcome out;
  // A link is followed, so that the file it names is replaced, not the link.
  std::string target = path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    target = real;
    std::free(real);
  }
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    out.error = EISDIR;
    return out;
  }
  if (exists && !S_ISREG(st.st_mode)) return SaveInPlace(target, produce);

  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = (dir == "/" ? "" : dir) + "/." + base + ".XXXXXX";
  Fd f{::mkstemp(temp.data())};
  if (f.fd < 0) {
    out.error = errno;
    return out;
  }
  const TempRegistration registered(temp);
  auto fail = [&](int error) {
    out.error = error;
    if (f.fd >= 0) ::close(f.Release());
    ::unlink(temp.c_str());
    return out;
  };
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
    if (::fchown(f.fd, st.st_uid, st.st_gid) != 0) {
      // Not allowed to give the file away: it stays ours, as a new file would.
    }
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(f.fd, mode) != 0) return fail(errno);

  FdSink sink(f.fd);
  out.status = produce(sink);
  sink.Flush();
  if (!ok(out.status)) return fail(0);
  if (sink.Error() != 0) return fail(sink.Error());
  if (durability == Durability::WaitForDisk && ::fsync(f.fd) != 0) return fail(errno);
  if (const int e = CloseChecked(f); e != 0) return fail(e);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  return out;
}
#endif

}  // namespace zerbilo
