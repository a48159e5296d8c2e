// zerbilo-thin: thins the rows of a CSV file from the command line.
#include <cstdio>
#include <new>

#include "Command.h"
#include "FileIO.h"

int main(int argc, char** argv) {
  // Interrupted while saving, it leaves no temporary file behind.
  zerbilo::RemoveTemporaryFilesOnSignals();
  try {
    return zerbilo::cli::Run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("zerbilo-thin: out of memory\n", stderr);
    return zerbilo::cli::kExitFile;
  }
}
