// Files opened and looked up by name. A name is UTF-8 text (as the window
// and the batch tool hand it on); on Windows it goes to the system's
// wide-character calls, so that every name opens, whatever the code page.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zerbilo {

// What ends a folder in a file name: on Windows also a backslash and the
// colon after a drive letter.
#ifdef _WIN32
inline constexpr std::string_view kFolderSeparators = "/\\:";
#else
inline constexpr std::string_view kFolderSeparators = "/";
#endif

// open(2) of `path`, not inherited by child processes (and, on Windows, in
// binary mode: the bytes as they are). Returns the descriptor, or -1 with
// errno set.
int OpenNamed(const std::string& path, int flags, int mode = 0666);

// stat(2) of `path`; 0, or -1 with errno set.
int StatNamed(const std::string& path, struct stat& st);

// Whether a file of that name is there (a link that leads nowhere too).
bool ExistsNamed(const std::string& path);

// What tells one file from another: two names of the same file (through a
// link, too) have the same identity.
struct FileIdentity {
  std::uint64_t device = 0, file = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `path` names; 0, or -1 with errno set.
int IdentifyNamed(const std::string& path, FileIdentity& id);

}  // namespace zerbilo
