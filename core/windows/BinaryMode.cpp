// Every file a program of the Windows build opens through the C library, and
// its standard streams, is in binary mode: the bytes as they are, a CR LF
// only where the program writes one. Linked into every program that uses
// the core.
#include <fcntl.h>
#include <stdlib.h>

namespace {

[[maybe_unused]] const int kBinaryMode = [] {
  _fmode = _O_BINARY;
  return 0;
}();

}  // namespace
