// POSIX file access: whole-file reads and the save-by-rename.
#include "FileIO.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "NamedFiles.h"
#include "Threads.h"

namespace zerbilo {
namespace {

WriteFunction g_write = nullptr;
std::atomic<bool> g_unnamedAllowed{true};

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
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ}) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) continue;
    if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction act {};
    act.sa_handler = RemoveTemporaryFilesAndEnd;
    sigemptyset(&act.sa_mask);
    ::sigaction(sig, &act, nullptr);
  }
}
#endif

void SetWriteFunction(WriteFunction fn) noexcept { g_write = fn; }

void AllowUnnamedFiles(bool allow) noexcept { g_unnamedAllowed.store(allow); }

std::string ErrorText(int error) {
  if (error == kFileShrank) return "the file became shorter while it was read (changed by another program)";
  if (error == kFolderNotWritable) {
    return "Permission denied in its folder (a file is saved by replacing it whole, never by writing over it)";
  }
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be in buf.
  return ::strerror_r(error, buf, sizeof buf);
}

namespace {

// Writes n bytes from data to fd: 0 or an errno value.
int WriteAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = DoWrite(fd, data, n);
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

}  // namespace

int FdSink::Drain(const char* data, std::size_t n) { return WriteAll(fd_, data, n); }

namespace {

// Reads [at, at + n) of a file into dst: the bytes read (fewer at the
// file's end), or -1 with errno set.
std::int64_t ReadAt(int fd, char* dst, std::size_t n, std::size_t at) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, dst + got, n - got, off_t(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += std::size_t(r);
  }
  return std::int64_t(got);
}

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
      const std::int64_t read = ReadAt(fd, dst + a, n, a);
      if (read < 0) {
        failed.store(errno ? errno : EIO);
        return;
      }
      const std::size_t got = std::size_t(read);
      if (got < n) {
        std::size_t was = shortAt.load();
        while (a + got < was && !shortAt.compare_exchange_weak(was, a + got)) {
        }
      }
      const std::size_t all = done.fetch_add(got) + got;
      if (t == 0 && progress) progress(all, size);  // the calling thread reports
    }
  });
  // Once more at the end: the calling thread may have read no piece itself.
  if (progress && failed.load() == 0) progress(done.load(), size);
  if (const int e = failed.load(); e != 0) {
    errno = e;
    return -1;
  }
  return std::int64_t(std::min(size, shortAt.load()));
}

// Compares [0, size) of a regular file with `held` in pieces side by side,
// each read into a small buffer of its thread's own, so that no second copy
// of the file is made: 1 when every byte is equal, 0 at the first
// difference or when the file came short, -1 with errno set. `compared`
// receives the bytes found equal.
int SameAsHeld(int fd, const char* held, std::size_t size, unsigned threads, const ProgressFn& progress,
               const StopFlag* stop, std::size_t& compared) {
  constexpr std::size_t kPiece = std::size_t(256) << 10;
  const std::size_t pieces = (size + kPiece - 1) / kPiece;
  std::atomic<std::size_t> next{0}, done{0};
  std::atomic<bool> differs{false};
  std::atomic<int> failed{0};
  RunShares(std::min<std::size_t>(std::max(1u, threads), pieces), [&](std::size_t t) {
    const std::unique_ptr<char[]> piece(new (std::nothrow) char[kPiece]);
    if (!piece) {
      failed.store(ENOMEM);
      return;
    }
    for (std::size_t i; (i = next.fetch_add(1)) < pieces;) {
      if (differs.load() || failed.load() != 0 || StopAsked(stop)) return;
      const std::size_t a = i * kPiece, n = std::min(kPiece, size - a);
      const std::int64_t got = ReadAt(fd, piece.get(), n, a);
      if (got < 0) {
        failed.store(errno ? errno : EIO);
        return;
      }
      if (std::size_t(got) < n || std::memcmp(piece.get(), held + a, n) != 0) {
        differs.store(true);
        return;
      }
      const std::size_t all = done.fetch_add(n) + n;
      if (t == 0 && progress) progress(all, size);  // the calling thread reports
    }
  });
  // Once more at the end: the calling thread may have read no piece itself.
  if (progress && failed.load() == 0) progress(done.load(), size);
  compared = done.load();
  if (const int e = failed.load(); e != 0) {
    errno = e;
    return -1;
  }
  return differs.load() ? 0 : 1;
}

// ReadWholeFile, a stop told as ECANCELED; with `held`, ReadWholeFileUnlessHeld.
int ReadWholeFileInto(const std::string& path, std::shared_ptr<ByteBuffer>& out, std::uint64_t maxBytes,
                      const ProgressFn& reported, unsigned threads, const StopFlag* stop,
                      const ByteBuffer* held = nullptr, bool* same = nullptr) {
  ProgressFn progress = reported;
  Fd f{OpenNamed(path, O_RDONLY)};
  if (f.fd < 0) return errno;
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (held && S_ISREG(st.st_mode) && st.st_size > 0 && std::uint64_t(st.st_size) == held->size() &&
      std::uint64_t(st.st_size) <= maxBytes) {
    // A file of the held text's size may be that text again: the bytes are
    // compared as they are read, and read whole only from the first
    // difference on.
    std::size_t compared = 0;
    const int equal = SameAsHeld(f.fd, held->data(), held->size(), threads, progress, stop, compared);
    if (equal < 0) return errno;
    if (StopAsked(stop)) return ECANCELED;
    if (equal == 1) {
      *same = true;
      return 0;
    }
    // The progress shown goes on from what was compared, not back.
    if (reported && compared > 0) {
      progress = [&reported, compared](std::uint64_t done, std::uint64_t all) {
        reported(std::max<std::uint64_t>(done, compared), all);
      };
    }
  }
  try {
    std::shared_ptr<ByteBuffer> buf;
    std::size_t used = 0;
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
      // Read to the size it has now; what is added meanwhile is not read.
      if (std::uint64_t(st.st_size) > maxBytes || std::uint64_t(st.st_size) > SIZE_MAX / 2) return EFBIG;
      buf = ByteBuffer::Allocate(std::size_t(st.st_size));
      const std::int64_t got = ReadInPieces(f.fd, buf->MutableData(), std::size_t(st.st_size), threads, progress, stop);
      if (got < 0) return errno;
      if (StopAsked(stop)) return ECANCELED;
      if (std::size_t(got) < std::size_t(st.st_size)) return kFileShrank;
      out = std::move(buf);
      return 0;
    }
    // A stream, or a file without a size (as in /proc): read on to its end.
    buf = ByteBuffer::Allocate(std::size_t(1) << 20);
    constexpr std::size_t kStep = std::size_t(8) << 20;
    const bool stream = !S_ISREG(st.st_mode);
    for (;;) {
      if (StopAsked(stop)) return ECANCELED;
      if (used == buf->size()) {
        // A growing file or a stream: double the room, one byte past the
        // bound at most.
        if (used > maxBytes) return EFBIG;
        const std::uint64_t room = std::uint64_t(buf->size()) * 2;
        buf->Grow(std::size_t(maxBytes < room ? maxBytes + 1 : room));
      }
      if (stream && stop) {
        // A pipe or device that says nothing does not keep a stop waiting.
        struct pollfd p {
          f.fd, POLLIN, 0
        };
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) return errno;
        if (ready <= 0) continue;
      }
      const std::size_t want = std::min(kStep, buf->size() - used);
      const ssize_t r = ::read(f.fd, buf->MutableData() + used, want);
      if (r < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (r == 0) break;
      used += std::size_t(r);
      if (used > maxBytes) return EFBIG;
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

}  // namespace

Outcome ReadWholeFile(const std::string& path, std::shared_ptr<ByteBuffer>& out, std::uint64_t maxBytes,
                      const ProgressFn& progress, unsigned threads, const StopFlag* stop) {
  const int error = ReadWholeFileInto(path, out, maxBytes, progress, threads, stop);
  if (error == ECANCELED) return {Status::Stopped, 0};
  return {Status::Ok, error};
}

Outcome ReadWholeFileUnlessHeld(const std::string& path, const ByteBuffer& held, std::shared_ptr<ByteBuffer>& out,
                                bool& same, std::uint64_t maxBytes, const ProgressFn& progress, unsigned threads,
                                const StopFlag* stop) {
  same = false;
  const int error = ReadWholeFileInto(path, out, maxBytes, progress, threads, stop, &held, &same);
  if (error == ECANCELED) return {Status::Stopped, 0};
  return {Status::Ok, error};
}

#ifndef _WIN32
namespace {

// The umask, read once as the program starts, before any thread runs: it
// cannot be read without being set, and setting it while other threads
// create files would give their files the wrong mode.
const mode_t g_umask = [] {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}();

// Whether a save makes its file without a name first: a file made so can be
// given one (linkat through /proc/self/fd), and tests have not switched it
// off.
bool UseUnnamedFiles() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can && g_unnamedAllowed.load(std::memory_order_relaxed);
}

struct PathParts {
  std::string dir, base;
};

PathParts SplitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};
}

std::string InFolder(const std::string& dir, const std::string& name) {
  return (dir == "/" ? std::string() : dir) + "/" + name;
}

// The file a save writes: `path` with every symbolic link followed, also
// one that names no file yet, so that the file it names is written and the
// link stays a link. Returns 0 or an errno value.
int FollowLinks(const std::string& path, std::string& target) {
  target = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
    if (n < 0) return errno;
    if (std::size_t(n) >= link.size()) return ENAMETOOLONG;
    link.resize(std::size_t(n));
    if (link.empty()) return ENOENT;
    // A relative link is read from the folder the link is in.
    if (link.front() != '/' && target.find('/') != std::string::npos) link = InFolder(SplitPath(target).dir, link);
    target = std::move(link);
  }
  return ELOOP;
}

// The name of a save's temporary file in folder `dir` beside the target
// `base`: hidden, ending in `tag`, and no longer than the target's own name
// when that one is close to the longest the folder allows.
std::string TempName(const std::string& dir, const std::string& base, std::string_view tag) {
  long longest = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  if (longest <= 0) longest = NAME_MAX;
  const std::size_t extra = tag.size() + 2;  // "." before the name, "." before the tag
  std::size_t keep = base.size();
  if (keep + extra > std::size_t(longest)) {
    keep = keep > extra ? keep - extra : 0;
    // Cut between characters, not inside one.
    while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
  }
  std::string name;
  name.reserve(keep + extra);
  name.push_back('.');
  name.append(base, 0, keep);
  name.push_back('.');
  name.append(tag);
  return name;
}

// Six letters or digits, different for each call.
std::string UniqueTag() {
  static std::atomic<std::uint64_t> counter{0};
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t x = (std::uint64_t(::getpid()) << 40) ^ std::uint64_t(now.tv_nsec) ^ (std::uint64_t(now.tv_sec) << 20) ^
                    (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string tag(6, 'x');
  for (char& c : tag) {
    c = kLetters[x % 62];
    x /= 62;
  }
  return tag;
}

// A save's new file until it takes the target's place. Where the file
// system allows, it is made without a name (O_TMPFILE) and named only once
// it is whole, so that a save killed before that leaves nothing behind;
// elsewhere it is a hidden file beside the target, which the signal
// handlers remove. Either way a failed save removes it.
class NewFile {
 public:
  NewFile(std::string dir, std::string base) : dir_(std::move(dir)), base_(std::move(base)) {}
  ~NewFile() {
    if (f_.fd >= 0) ::close(f_.Release());
    if (!name_.empty()) ::unlink(name_.c_str());
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Returns 0 or an errno value.
  int Create() {
    if (UseUnnamedFiles()) {
      f_.fd = ::open(dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
      if (f_.fd >= 0) return 0;
      // Not on this file system: a named file, which tells the real reason
      // if there is one.
    }
    std::string name = InFolder(dir_, TempName(dir_, base_, "XXXXXX"));
    f_.fd = ::mkstemp(name.data());
    if (f_.fd < 0) return errno;
    ::fcntl(f_.fd, F_SETFD, FD_CLOEXEC);
    name_ = std::move(name);
    registered_ = std::make_unique<TempRegistration>(name_);
    return 0;
  }
  int fd() const noexcept { return f_.fd; }

  // Closes the file and puts it in place of `target` (which exists or not).
  // Returns 0 or an errno value.
  int Place(const std::string& target, bool exists) {
    if (name_.empty()) {
      char self[40];
      std::snprintf(self, sizeof self, "/proc/self/fd/%d", f_.fd);
      // A new target takes the file's first name at once.
      if (!exists && ::linkat(AT_FDCWD, self, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        const int e = CloseChecked(f_);
        if (e != 0) ::unlink(target.c_str());  // the bytes may not all be there
        return e;
      }
      if (!exists && errno != EEXIST) return errno;
      // The target exists (or came meanwhile): a hidden name, then the rename.
      // A file system may write the new file's bytes out when it replaces a
      // file by rename (ext4 does), which takes long enough for a kill to
      // come between the name and the rename: that writing is started here,
      // while the file has no name.
      ::sync_file_range(f_.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      for (int tries = 0; name_.empty(); ++tries) {
        std::string name = InFolder(dir_, TempName(dir_, base_, UniqueTag()));
        registered_ = std::make_unique<TempRegistration>(name);
        if (::linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          name_ = std::move(name);
        } else {
          registered_.reset();
          if (errno != EEXIST || tries == 100) return errno;
        }
      }
    }
    if (const int e = CloseChecked(f_); e != 0) return e;
    if (::rename(name_.c_str(), target.c_str()) != 0) return errno;
    name_.clear();
    registered_.reset();
    return 0;
  }

 private:
  std::string dir_, base_;
  Fd f_;
  std::string name_;  // while it has a name of its own
  std::unique_ptr<TempRegistration> registered_;
};

#ifdef __linux__
// While a save that replaces a file by rename is written: a file system may
// write the new file's bytes out at the rename (ext4 does), and the rename
// frees the cached pages of the file it replaces. Both take long on a big
// file, at the end of the save, when nothing else runs beside them. Here a
// thread of its own does them while the save is made: it drops the old
// file's pages from the cache (its bytes stay as they are) and starts the
// writing out of the new file's bytes as they come, a stretch at a time. It
// only asks the kernel to begin what it would do anyway; it is ended before
// the new file is synced, closed or renamed. A save that waits for the disk
// (fsync) gains the same way, also when it makes a new file (`replaced`
// empty).
class EarlyWriteback {
 public:
  EarlyWriteback(int fd, const std::string& replaced) : fd_(fd) {
    try {
      thread_ = std::thread([this, replaced] { Run(replaced); });
    } catch (const std::exception&) {
      // No thread or memory to spare: the rename does it all, as it would anyway.
    }
  }
  ~EarlyWriteback() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  EarlyWriteback(const EarlyWriteback&) = delete;
  EarlyWriteback& operator=(const EarlyWriteback&) = delete;
  // The new file holds `bytes` bytes so far.
  void Written(std::uint64_t bytes) {
    if (!thread_.joinable() || bytes - told_ < kStretch) return;
    told_ = bytes;
    {
      std::lock_guard<std::mutex> lock(mu_);
      written_ = bytes;
    }
    cv_.notify_one();
  }

 private:
  static constexpr std::uint64_t kStretch = std::uint64_t(8) << 20;
  void Run(const std::string& replaced) {
    // Without waiting, should the name meanwhile be a FIFO's.
    if (const int old = replaced.empty() ? -1 : ::open(replaced.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); old >= 0) {
      ::posix_fadvise(old, 0, 0, POSIX_FADV_DONTNEED);
      ::close(old);
    }
    std::uint64_t started = 0;
    for (;;) {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return done_ || written_ > started; });
      if (done_) return;
      const std::uint64_t to = written_;
      lock.unlock();
      ::sync_file_range(fd_, off_t(started), off_t(to - started), SYNC_FILE_RANGE_WRITE);
      started = to;
    }
  }
  const int fd_;
  std::uint64_t told_ = 0;  // the writer's own count
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t written_ = 0;
  bool done_ = false;
  std::thread thread_;
};
#else
class EarlyWriteback {  // elsewhere the rename is left to do it
 public:
  EarlyWriteback(int, const std::string&) {}
  void Written(std::uint64_t) {}
};
#endif

// The sink of a save's new file.
class NewFileSink final : public ByteSink {
 public:
  NewFileSink(int fd, EarlyWriteback* writeback) : fd_(fd), writeback_(writeback) {}

 protected:
  int Drain(const char* data, std::size_t n) override {
    const int e = WriteAll(fd_, data, n);
    written_ += n;
    if (writeback_ && e == 0) writeback_->Written(written_);
    return e;
  }

 private:
  int fd_;
  EarlyWriteback* writeback_;
  std::uint64_t written_ = 0;
};

// Writes into an existing file that is not a regular file (a device, a pipe),
// in place.
Outcome SaveInPlace(const std::string& path, const std::function<Status(ByteSink&)>& produce) {
  Outcome out;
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

Outcome SaveFileSafely(const std::string& path, const std::function<Status(ByteSink&)>& produce,
                       Durability durability) {
  Outcome out;
  std::string target;
  if ((out.error = FollowLinks(path, target)) != 0) return out;
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    out.error = EISDIR;
    return out;
  }
  if (exists && !S_ISREG(st.st_mode)) return SaveInPlace(target, produce);
  // A file that may not be written is refused, as a shell's > refuses it,
  // not replaced by a new file of the same name. Asked without opening it,
  // so that nothing watching the file sees it written.
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    out.error = errno;
    return out;
  }

  const PathParts parts = SplitPath(target);
  NewFile file(parts.dir, parts.base);
  if (const int e = file.Create(); e != 0) {
    // The file may be written but not replaced: say why it is refused.
    out.error = e == EACCES && exists ? kFolderNotWritable : e;
    return out;
  }
  mode_t mode = 0666 & ~g_umask;
  if (exists) {
    mode = st.st_mode & 07777;
    if (::fchown(file.fd(), st.st_uid, st.st_gid) != 0) {
      // Not allowed to give the file away: it stays ours, as a new file would.
    }
  }
  if (::fchmod(file.fd(), mode) != 0) {
    out.error = errno;
    return out;
  }

  {
    std::optional<EarlyWriteback> writeback;
    // A save that waits for the disk has its bytes on the way before the
    // wait, whether it replaces a file or not.
    if (exists || durability == Durability::WaitForDisk) writeback.emplace(file.fd(), exists ? target : std::string());
    NewFileSink sink(file.fd(), writeback ? &*writeback : nullptr);
    out.status = produce(sink);
    sink.Flush();
    if (!ok(out.status)) return out;
    if ((out.error = sink.Error()) != 0) return out;
  }
  if (durability == Durability::WaitForDisk && ::fsync(file.fd()) != 0) {
    out.error = errno;
    return out;
  }
  out.error = file.Place(target, exists);
  return out;
}
#endif

namespace {

bool SameNode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::uint64_t RegularFileSize(int fd) noexcept {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return kNotRegular;
  return std::uint64_t(st.st_size);
}

bool SameFile(const std::string& a, const std::string& b) {
  FileIdentity ia, ib;
  return IdentifyNamed(a, ia) == 0 && IdentifyNamed(b, ib) == 0 && ia == ib;
}

bool NamesOpenFile(const std::string& path, int fd) {
  struct stat sp {};
  struct stat sf {};
  return ::stat(path.c_str(), &sp) == 0 && ::fstat(fd, &sf) == 0 && SameNode(sp, sf);
}

}  // namespace zerbilo
