// What the batch tool takes from the system it runs on, and how it sets up
// its standard streams there.
#pragma once

#include <string>
#include <vector>

namespace zerbilo::cli {

// The command line's arguments as UTF-8 (on Windows taken from the wide
// command line, so that any file name comes through).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Standard input and output carry the bytes as they are (on Windows: binary
// mode, so that a CR LF is one only where the program writes one), and the
// messages on standard error reach a console as UTF-8.
void PrepareStandardStreams();

// The user's decimal mark: the locale's (from the environment) where that
// is one character, on Windows the one of the user's regional settings;
// '.' otherwise.
char UserDecimalMark();

}  // namespace zerbilo::cli
