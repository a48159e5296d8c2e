// The window program's command line: `zerbilo [FILE]`, --help and --version.
// It can be read before any window exists, so that --help and --version need
// no display; Qt's own options (-style, -platform, ...) are taken out by the
// application object before the command line is read for a start.
#pragma once

#include <QString>
#include <QStringList>

namespace zerbilo::ui {

// "Zerbilo Version " and the program's version, for the version box.
QString VersionLine();

// What --version prints: "zerbilo (Zerbilo) " and the program's version, the
// form of zerbilo-thin's and of other command-line tools.
QString VersionOutput();

struct StartRequest {
  enum class Action { Start, Help, Version, Error };
  Action action = Action::Start;
  QString file;  // Start: the file to open at start (an absolute path), or empty
  QString text;  // Help, Version: what to print; Error: what was wrong

  bool qtOptions = false;  // an argument may be one of Qt's own options (-platform, -style …)

  // Help and version end the program before any window.
  bool PrintsOnly() const { return action == Action::Help || action == Action::Version; }
  // So does a usage error among arguments that Qt would not take out: it is
  // told without a display.
  bool EndsBeforeAnyWindow() const { return PrintsOnly() || (action == Action::Error && !qtOptions); }
};

// Reads `arguments` (the program's name first). --help and --version win
// over anything else given, so they can be asked for before Qt's own options
// are known.
StartRequest ReadCommandLine(const QStringList& arguments);

// The arguments of main as text.
QStringList ArgumentsOf(int argc, char** argv);

// Prints a request that ends the program (help and version on standard
// output, an error on standard error) and gives the exit status: 0, or 2 for
// bad usage.
int Report(const StartRequest& request);

}  // namespace zerbilo::ui
