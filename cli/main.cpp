// zerbilo-thin: thins the rows of a CSV file from the command line.
#if defined(__GLIBC__) || __has_include(<malloc.h>)
#include <malloc.h>
#endif

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "Command.h"
#include "Console.h"
#include "FileIO.h"

int main(int argc, char** argv) {
#ifdef M_MMAP_THRESHOLD
  // A long record's copy goes back to the system when it is let go: the
  // threads each copy some, and glibc would otherwise raise the threshold to
  // their size and keep them, so that memory grew with the records' length
  // times the threads.
  mallopt(M_MMAP_THRESHOLD, 256 << 10);
#endif
  // Interrupted while saving, it leaves no temporary file behind.
  zerbilo::RemoveTemporaryFilesOnSignals();
  zerbilo::cli::PrepareStandardStreams();
  try {
    std::vector<std::string> args = zerbilo::cli::Utf8Arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    return zerbilo::cli::Run(int(args.size()), pointers.data());
  } catch (const std::bad_alloc&) {
    std::fputs("zerbilo-thin: out of memory\n", stderr);
    return zerbilo::cli::kExitFile;
  }
}
