// zerbilo-thin: thins the rows of a CSV file from the command line.
#include "Command.h"

int main(int argc, char** argv) { return zerbilo::cli::Run(argc, argv); }
