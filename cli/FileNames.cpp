#include "FileNames.h"

namespace zerbilo::cli {

std::string ResultName(std::string_view input) { return ResultStem(input) + ".csv"; }

std::string InFolder(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && path.back() != '/') path += '/';
  return path + std::string(name);
}

}  // namespace zerbilo::cli
