/*
 * Hands arguments and streams on unchanged; asking for the decimal mark switches the whole process
 * to the environment's locale.
 */
#include "Console.h"

#include <clocale>

namespace zerbilo::cli {

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }

void PrepareStandardStreams() {}

char UserDecimalMark() {
  std::setlocale(LC_ALL, "");
  const char* mark = std::localeconv()->decimal_point;
  return mark && mark[0] && !mark[1] ? mark[0] : '.';
}

}  // namespace zerbilo::cli
