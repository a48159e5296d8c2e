// Names go to the system as they are.
#include "NamedFiles.h"

#include <fcntl.h>

namespace zerbilo {

// The mode matters only when the flags create a file, less the umask: 0666 under 022 gives 0644.
int OpenNamed(const std::string& path, int flags, int mode) { return ::open(path.c_str(), flags | O_CLOEXEC, mode); }

int StatNamed(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st); }

bool ExistsNamed(const std::string& path) {
  struct stat st {};
  // Every lstat failure reads as absent, even a folder that denies search.
  return ::lstat(path.c_str(), &st) == 0;
}

int IdentifyNamed(const std::string& path, FileIdentity& id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  // Inode numbers are unique only within one device, so the pair is needed; on failure id stays
  // unchanged.
  id = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
  return 0;
}

}  // namespace zerbilo
