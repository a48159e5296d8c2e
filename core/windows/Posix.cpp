// The POSIX calls of Posix.h, made of Win32 calls.
#include "Posix.h"

#include <windows.h>

#include <string>

#include "Wide.h"

using zerbilo::windows::ErrnoOf;

namespace {

// A bad descriptor gives INVALID_HANDLE_VALUE, which the callers turn into EBADF.
HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

}  // namespace

namespace {

// One read or write of at most 1 GiB at `offset` of fd's file, by
// transfer(handle, count, &done, &overlapped); the handle's own offset,
// which an offset transfer moves, is put back, so that a read(2) or
// write(2) after it goes on where it would have. `atEnd`: the error that
// only says the file ended.
template <class Transfer>
ssize_t AtOffset(int fd, std::size_t n, off_t offset, DWORD atEnd, Transfer&& transfer) {
  const HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE || offset < 0) {
    errno = h == INVALID_HANDLE_VALUE ? EBADF : EINVAL;
    return -1;
  }
  LARGE_INTEGER zero{}, was{};
  // A move by zero only reads the position. It fails on a pipe, and then nothing is put back
  // below.
  const bool seekable = ::SetFilePointerEx(h, zero, &was, FILE_CURRENT) != 0;
  OVERLAPPED at{};
  // The offset goes in as two halves: 5 GiB (0x140000000) gives OffsetHigh 1 and Offset
  // 0x40000000.
  at.Offset = DWORD(std::uint64_t(offset) & 0xffffffffu);
  at.OffsetHigh = DWORD(std::uint64_t(offset) >> 32);
  DWORD done = 0;
  const DWORD want = n > 0x40000000u ? 0x40000000u : DWORD(n);
  const BOOL ok = transfer(h, want, &done, &at);
  // Taken before the position is put back, since that call may overwrite the last error.
  const DWORD error = ok ? 0 : ::GetLastError();
  if (seekable) ::SetFilePointerEx(h, was, nullptr, FILE_BEGIN);
  // A pread at the end of the file passes this test and returns 0 bytes. pwrite passes 0 for
  // atEnd, so each of its failures is reported.
  if (!ok && (atEnd == 0 || error != atEnd)) {
    errno = ErrnoOf(error);
    return -1;
  }
  return ssize_t(done);
}

}  // namespace

ssize_t pread(int fd, void* buf, std::size_t n, off_t offset) {
  return AtOffset(fd, n, offset, ERROR_HANDLE_EOF, [buf](HANDLE h, DWORD want, DWORD* got, OVERLAPPED* at) {
    return ::ReadFile(h, buf, want, got, at);
  });
}

int fsync(int fd) {
  const HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE || !::FlushFileBuffers(h)) {
    errno = h == INVALID_HANDLE_VALUE ? EBADF : ErrnoOf(::GetLastError());
    return -1;
  }
  return 0;
}

char* strerror_r(int error, char* buf, std::size_t n) {
  if (::strerror_s(buf, n, error) != 0 && n > 0) buf[0] = '\0';
  return buf;
}

// malloc(0) may return null, so one byte is asked for instead and null can only mean failure. The
// error is the return value; errno is not the channel here.
int posix_memalign(void** p, std::size_t, std::size_t n) {
  *p = std::malloc(n == 0 ? 1 : n);
  return *p ? 0 : ENOMEM;
}

char* mkdtemp(char* templ) {
  const std::size_t n = std::strlen(templ);
  if (n < 6 || std::strcmp(templ + n - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The counter changes v between attempts that fall within the same clock tick.
    unsigned v = (::GetCurrentProcessId() * 7919u) ^ ::GetTickCount() ^ (++counter * 104729u);
    // Writes v's base-36 digits, lowest first: 37 becomes "110000".
    for (std::size_t i = n - 6; i < n; ++i, v /= 36) templ[i] = "0123456789abcdefghijklmnopqrstuvwxyz"[v % 36];
    // Creating the folder is itself the test that the name is free; only a name already taken
    // leads to another attempt.
    if (::CreateDirectoryA(templ, nullptr)) return templ;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      errno = ErrnoOf(::GetLastError());
      return nullptr;
    }
  }
  errno = EEXIST;
  return nullptr;
}

int sigaction(int sig, const struct sigaction* act, struct sigaction* old) {
  if (sig != SIGINT && sig != SIGTERM && sig != SIGBREAK && sig != SIGABRT) {
    errno = EINVAL;
    return -1;
  }
  // SIG_GET reads the handler without changing it, and must come before the new one is installed.
  // Mask and flags are reported as 0, and those in act are not used.
  if (old) *old = {::signal(sig, SIG_GET), 0, 0};
  if (act && ::signal(sig, act->sa_handler) == SIG_ERR) return -1;
  return 0;
}

long sysconf(int name) {
  if (name == _SC_PAGESIZE) {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return long(info.dwPageSize);
  }
  if (name == _SC_PHYS_PAGES) {
    MEMORYSTATUSEX status{};
    // GlobalMemoryStatusEx fails unless the length is set first.
    status.dwLength = sizeof status;
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    if (!::GlobalMemoryStatusEx(&status) || info.dwPageSize == 0) return -1;
    // Bytes to pages: 16 GiB with 4096-byte pages gives 4194304.
    return long(status.ullTotalPhys / info.dwPageSize);
  }
  errno = EINVAL;
  return -1;
}

int getrlimit(int, struct rlimit* rl) {
  rl->rlim_cur = rl->rlim_max = RLIM_INFINITY;
  return 0;
}

int sched_getaffinity(int, std::size_t, cpu_set_t* set) {
  DWORD_PTR process = 0, system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) {
    errno = EINVAL;
    return -1;
  }
  set->bits = std::uint64_t(process);
  return 0;
}

void* mmap(void*, std::size_t n, int, int, int, off_t) {
  // VirtualAlloc hands out zeroed pages, as an anonymous mapping must be.
  void* p = ::VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!p) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return p;
}

void* mremap(void* old, std::size_t oldSize, std::size_t newSize, int) {
  void* p = mmap(nullptr, newSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // On failure the old block is untouched and still the caller's.
  if (p == MAP_FAILED) return p;
  // The smaller size bounds the copy: growing 4096 to 8192 copies 4096 bytes, and the rest stays
  // zero.
  std::memcpy(p, old, oldSize < newSize ? oldSize : newSize);
  munmap(old, oldSize);
  return p;
}

// MEM_RELEASE demands size 0 and the address VirtualAlloc returned, so a block is freed whole,
// never in part.
int munmap(void* p, std::size_t) { return ::VirtualFree(p, 0, MEM_RELEASE) ? 0 : -1; }

ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t offset) {
  return AtOffset(fd, n, offset, 0, [buf](HANDLE h, DWORD want, DWORD* put, OVERLAPPED* at) {
    return ::WriteFile(h, buf, want, put, at);
  });
}

int mkostemp(char* templ, int flags) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    // _mktemp_s overwrites the X's, so each attempt starts from a fresh copy; templ changes only
    // on success.
    std::string name = templ;
    if (::_mktemp_s(name.data(), name.size() + 1) != 0) {
      errno = EINVAL;
      return -1;
    }
    const int fd =
        ::_open(name.c_str(), flags | _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      std::strcpy(templ, name.c_str());
      return fd;
    }
    // _O_EXCL reports a name taken in the meantime as EEXIST, the one error worth another attempt.
    if (errno != EEXIST) return -1;
  }
  return -1;
}
