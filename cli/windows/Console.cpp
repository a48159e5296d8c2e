/*
 * Takes the arguments from Windows' own UTF-16 command line, falling back to argv, and sets stdin
 * and stdout to binary so line ends pass unchanged.
 */
#include "Console.h"

#include <windows.h>
// After windows.h, which it needs:
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <clocale>
#include <cstdio>

#include "Wide.h"

namespace zerbilo::cli {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (!wide) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < n; ++i) args.push_back(windows::Narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}

void PrepareStandardStreams() {
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::SetConsoleOutputCP(CP_UTF8);
}

char UserDecimalMark() {
  std::setlocale(LC_ALL, "");
  wchar_t mark[8] = {};
  const int n = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, mark, 8);
  // The count n includes the closing null, so 2 means one character: "," gives n = 2 and is
  // returned; a longer or non-ASCII mark gives '.'.
  return n == 2 && mark[0] > 0 && mark[0] < 0x80 ? char(mark[0]) : '.';
}

}  // namespace zerbilo::cli
