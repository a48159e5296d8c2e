// Names go to the wide-character calls as UTF-16.
#include "NamedFiles.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "Wide.h"

namespace zerbilo {

int OpenNamed(const std::string& path, int flags, int mode) {
  // _O_NOINHERIT keeps the descriptor out of child processes.
  return ::_wopen(windows::Widen(path).c_str(), flags | _O_BINARY | _O_NOINHERIT, mode);
}

int StatNamed(const std::string& path, struct stat& st) { return ::_wstat64(windows::Widen(path).c_str(), &st); }

bool ExistsNamed(const std::string& path) {
  return ::GetFileAttributesW(windows::Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

int IdentifyNamed(const std::string& path, FileIdentity& id) {
  // Access 0 asks for metadata only, and full sharing leaves other openers undisturbed.
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
  const HANDLE h =
      ::CreateFileW(windows::Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = windows::ErrnoOf(::GetLastError());
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(h, &info) != 0;
  // errno is set before CloseHandle, which may change the last error.
  if (!known) errno = windows::ErrnoOf(::GetLastError());
  ::CloseHandle(h);
  if (!known) return -1;
  // The two index halves join into 64 bits: high 1 and low 2 give 0x100000002.
  id = {info.dwVolumeSerialNumber, (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return 0;
}

}  // namespace zerbilo
