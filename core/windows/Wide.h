// UTF-8 names as Windows' UTF-16 and back.
#pragma once

#include <string>

namespace zerbilo::windows {

// Invalid UTF-8 becomes U+FFFD, as the system would show it.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);

// An errno value for a Win32 error code.
int ErrnoOf(unsigned long error);

}  // namespace zerbilo::windows
