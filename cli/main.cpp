// zerbilo-thin: thins the rows of a CSV file from the command line.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "Command.h"
#include "Console.h"
#include "FileIO.h"
#include "Module1.h"

int main(int argc, char** argv) {
  // A long record's copy goes back to the system when it is let go: the
  // threads each copy some, and memory would otherwise grow with the
  // records' length times the threads.
  zerbilo::KeepBigBlocksMapped();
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
