// A comma-decimal locale for the tests of locale-dependent behaviour. Where
// the machine lacks it, it is made with localedef (the tests run as root).
#pragma once

#include <locale.h>

#include <cstdlib>
#include <string>

namespace zerbilo::testfiles {

inline constexpr const char* kCommaLocale = "de_DE.UTF-8";

// Whether `name` can be used, making it first when it is missing.
inline bool HaveLocale(const char* name = kCommaLocale) {
  auto usable = [name] {
    locale_t l = ::newlocale(LC_ALL_MASK, name, locale_t(0));
    if (l == locale_t(0)) return false;
    ::freelocale(l);
    return true;
  };
  if (usable()) return true;
  const std::string lang(name, std::string(name).find('.'));
  const std::string command = "localedef -i " + lang + " -f UTF-8 " + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 && usable();
}

}  // namespace zerbilo::testfiles
