// The safe save on Windows: the new bytes go into a temporary file beside
// the target, which then takes the target's place in one step (ReplaceFileW
// keeps the replaced file's attributes and security; a new target is moved
// into place with MoveFileExW). A read-only target is refused. A failed save removes its temporary file and
// leaves the target as it was.
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <string>

#include "FileIO.h"
#include "Wide.h"

namespace zerbilo {
namespace {

// The temporary files of the saves under way, for the console's Ctrl+C
// handler (which runs on a thread of its own) to remove.
std::mutex g_tempsMu;
std::set<std::wstring>& Temps() {
  static std::set<std::wstring> temps;
  return temps;
}

class TempRegistration {
 public:
  explicit TempRegistration(const std::wstring& path) : path_(path) {
    std::lock_guard<std::mutex> lock(g_tempsMu);
    Temps().insert(path_);
  }
  ~TempRegistration() {
    std::lock_guard<std::mutex> lock(g_tempsMu);
    Temps().erase(path_);
  }
  TempRegistration(const TempRegistration&) = delete;
  TempRegistration& operator=(const TempRegistration&) = delete;

 private:
  std::wstring path_;
};

BOOL WINAPI RemoveTemporaryFilesAndEnd(DWORD) {
  RemoveTemporaryFiles();
  return FALSE;  // the next handler, in the end the system's, ends the process
}

// The folder part of `target` with its separator ("" for a bare name).
std::wstring FolderOf(const std::wstring& target) {
  const std::size_t cut = target.find_last_of(L"\\/:");
  return cut == std::wstring::npos ? std::wstring() : target.substr(0, cut + 1);
}

// Creates a new file named after `target` in its folder; INVALID_HANDLE_VALUE
// with the error in `error` when none can be made.
HANDLE CreateTemporary(const std::wstring& target, std::wstring& temp, int& error) {
  static std::atomic<unsigned> counter{0};
  const std::wstring stem = FolderOf(target) + L"." + target.substr(FolderOf(target).size()) + L".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const unsigned n = counter.fetch_add(1) ^ (::GetCurrentProcessId() << 12) ^ ::GetTickCount();
    temp = stem + std::to_wstring(n % 1000000u);
    const HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    const DWORD e = ::GetLastError();
    if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) {
      error = windows::ErrnoOf(e);
      return INVALID_HANDLE_VALUE;
    }
  }
  error = EEXIST;
  return INVALID_HANDLE_VALUE;
}

}  // namespace

void RemoveTemporaryFiles() noexcept {
  std::lock_guard<std::mutex> lock(g_tempsMu);
  for (const std::wstring& path : Temps()) ::DeleteFileW(path.c_str());
}

void RemoveTemporaryFilesOnSignals() noexcept { ::SetConsoleCtrlHandler(RemoveTemporaryFilesAndEnd, TRUE); }

Outcome SaveFileSafely(const std::string& path, const std::function<Status(ByteSink&)>& produce,
                       Durability durability) {
  Outcome out;
  const std::wstring target = windows::Widen(path);
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    out.error = EISDIR;
    return out;
  }
  // A read-only file is not replaced, as Windows' own programs leave it.
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY)) {
    out.error = EACCES;
    return out;
  }
  std::wstring temp;
  const HANDLE h = CreateTemporary(target, temp, out.error);
  if (h == INVALID_HANDLE_VALUE) return out;
  const TempRegistration registered(temp);
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_WRONLY);
  if (fd < 0) {
    ::CloseHandle(h);
    ::DeleteFileW(temp.c_str());
    out.error = EMFILE;
    return out;
  }
  auto fail = [&](int error) {
    out.error = error;
    if (fd >= 0) ::_close(fd);
    ::DeleteFileW(temp.c_str());
    return out;
  };

  FdSink sink(fd);
  out.status = produce(sink);
  sink.Flush();
  if (!ok(out.status)) return fail(0);
  if (sink.Error() != 0) return fail(sink.Error());
  if (durability == Durability::WaitForDisk && !::FlushFileBuffers(h)) return fail(windows::ErrnoOf(::GetLastError()));
  const int closed = ::_close(fd);
  fd = -1;
  if (closed != 0) return fail(errno);
  const bool replaced = exists && ::ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                                 nullptr, nullptr);
  if (!replaced && !::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail(windows::ErrnoOf(::GetLastError()));
  // The attributes (hidden, archive, ...) stay the replaced file's, also
  // where the replace fell back to a move.
  if (exists) ::SetFileAttributesW(target.c_str(), attributes);
  return out;
}

}  // namespace zerbilo
