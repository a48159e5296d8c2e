// The few POSIX calls the core and the batch tool make that MinGW-w64's C
// library lacks, made of Win32 calls, so that the same code builds for
// Windows. Included before anything else in every file of those targets on
// Windows (and by the <sys/mman.h> and <sys/resource.h> beside it).
#pragma once
// Declared as a system's header is (struct sigaction and sigaction() share
// their name).
#pragma GCC system_header

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Error numbers Windows never sets, for code that names them.
#ifndef EDQUOT
#define EDQUOT 122
#endif
#ifndef EROFS
#define EROFS 30
#endif

// Handles are not inherited by child processes.
#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif

// read(2) and write(2) of a size_t count (the C library's take an unsigned
// int): at most 1 GiB at a time, as a short read or write.
inline ssize_t read(int fd, void* buf, std::size_t n) {
  return ::_read(fd, buf, unsigned(n < (1u << 30) ? n : 1u << 30));
}
inline ssize_t write(int fd, const void* buf, std::size_t n) {
  return ::_write(fd, buf, unsigned(n < (1u << 30) ? n : 1u << 30));
}

// The last byte c in [s, s + n), or nullptr.
inline void* memrchr(const void* s, int c, std::size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(s) + n;
  while (p != s)
    if (*--p == static_cast<unsigned char>(c)) return const_cast<unsigned char*>(p);
  return nullptr;
}

// Reads up to n bytes at `offset` and leaves the file's offset where it was.
ssize_t pread(int fd, void* buf, std::size_t n, off_t offset);
// Writes up to n bytes at `offset` and leaves the file's offset where it was.
ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t offset);
// A new file from a name ending in XXXXXX, removed by the system when it is
// closed (a file that is open cannot be unlinked on Windows).
int mkostemp(char* templ, int flags);
// Waits until the file's bytes have reached the disk.
int fsync(int fd);
// The GNU form: returns the text.
char* strerror_r(int error, char* buf, std::size_t n);
// Memory a block: the blocks need no more than malloc's alignment here, and
// go back with free().
int posix_memalign(void** p, std::size_t alignment, std::size_t n);

// Makes a new folder from a name ending in XXXXXX.
char* mkdtemp(char* templ);

// The signals a Windows console has (SIGINT for Ctrl+C, SIGTERM) through
// signal(); the POSIX ones it has not (a hangup, a quit, a closed pipe) are
// never raised, and sigaction() refuses them (EINVAL).
#define SIGHUP 1
#define SIGQUIT 3
#define SIGPIPE 13
#define SA_SIGINFO 4
struct sigaction {
  void (*sa_handler)(int);
  _sigset_t sa_mask;
  int sa_flags;
};
inline int sigemptyset(_sigset_t* set) {
  *set = 0;
  return 0;
}
int sigaction(int sig, const struct sigaction* act, struct sigaction* old);

// poll(2) for one descriptor, as ready at once: Windows has no poll on files
// and pipes, so a read that follows waits as it would.
#define POLLIN 1
struct pollfd {
  int fd;
  short events, revents;
};
inline int poll(struct pollfd* fds, unsigned long n, int) {
  for (unsigned long i = 0; i < n; ++i) fds[i].revents = fds[i].events;
  return int(n);
}

// Physical memory and the page size.
enum { _SC_PAGESIZE = 30, _SC_PHYS_PAGES = 85 };
long sysconf(int name);

// Windows has no limits of this kind: every one is unlimited.
using rlim_t = std::uint64_t;
struct rlimit {
  rlim_t rlim_cur;
  rlim_t rlim_max;
};
enum { RLIMIT_DATA = 2, RLIMIT_AS = 9 };
#define RLIM_INFINITY (~rlim_t(0))
int getrlimit(int resource, struct rlimit* rl);

// The process's affinity mask (GetProcessAffinityMask): up to 64 CPUs, those
// of the process's processor group.
struct cpu_set_t {
  std::uint64_t bits;
};
#define CPU_SETSIZE 64
#define CPU_ALLOC(n) (static_cast<cpu_set_t*>(std::calloc(1, sizeof(cpu_set_t))))
#define CPU_ALLOC_SIZE(n) sizeof(cpu_set_t)
#define CPU_FREE(set) std::free(set)
#define CPU_ZERO_S(size, set) ((set)->bits = 0)
#define CPU_COUNT_S(size, set) __builtin_popcountll((set)->bits)
int sched_getaffinity(int pid, std::size_t size, cpu_set_t* set);

// Anonymous memory only (VirtualAlloc).
#define PROT_READ 1
#define PROT_WRITE 2
#define MAP_PRIVATE 2
#define MAP_ANONYMOUS 0x20
#define MAP_FAILED (reinterpret_cast<void*>(-1))
void* mmap(void* addr, std::size_t n, int prot, int flags, int fd, off_t offset);
// Always moves: new memory, the old bytes copied, the old memory freed.
#define MREMAP_MAYMOVE 1
void* mremap(void* old, std::size_t oldSize, std::size_t newSize, int flags);
int munmap(void* p, std::size_t n);
