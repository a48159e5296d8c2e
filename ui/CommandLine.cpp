/*
 * Turns the program's arguments into a StartRequest and carries out the requests that end the
 * program. ArgumentsOf decodes argv, ReadCommandLine settles on one action with its file or text,
 * and Report prints that text and gives the exit status. Reading neither prints nor exits, so the
 * caller can decide from the request whether a window is still to come. Arguments that may belong
 * to Qt only raise a flag here; a parse that fails because of them still gives an Error request.
 */
#include "CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <cstdio>

#include "Version.h"

namespace zerbilo::ui {

QString VersionLine() {
  return QStringLiteral("Zerbilo Version ") + QString::fromLatin1(kVersion.data(), qsizetype(kVersion.size()));
}

QString VersionOutput() {
  return QStringLiteral("zerbilo (Zerbilo) ") + QString::fromLatin1(kVersion.data(), qsizetype(kVersion.size()));
}

namespace {

// Whether `argument` may be one of the options that QApplication takes out
// of the arguments (with one dash or two, its value after "=" or next).
bool MayBeQtOption(const QString& argument) {
  static const QStringList kQtOptions = {"platform",
                                         "platformpluginpath",
                                         "platformtheme",
                                         "plugin",
                                         "qwindowgeometry",
                                         "geometry",
                                         "qwindowtitle",
                                         "title",
                                         "qwindowicon",
                                         "icon",
                                         "reverse",
                                         "session",
                                         "style",
                                         "stylesheet",
                                         "widgetcount",
                                         "display",
                                         "name",
                                         "visual",
                                         "ncols",
                                         "cmap",
                                         "nograb",
                                         "dograb",
                                         "sync",
                                         "fn",
                                         "font",
                                         "bg",
                                         "background",
                                         "fg",
                                         "foreground",
                                         "btn",
                                         "button",
                                         "im",
                                         "inputstyle",
                                         "testability",
                                         "qmljsdebugger"};
  if (!argument.startsWith(u'-')) return false;
  QString name = argument.mid(argument.startsWith(QStringLiteral("--")) ? 2 : 1);
  // Cuts off a value given after "=", so "--style=fusion" is looked up as "style". Without "=",
  // indexOf gives -1 and left(-1) returns the whole name.
  name = name.left(name.indexOf(u'='));
  return kQtOptions.contains(name);
}

}  // namespace

StartRequest ReadCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Thins the rows of a CSV file, in a window. Given FILE, the window opens it at start\n"
                     "as its Open command would."));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this text and exit."));
  const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version and exit."));
  parser.addOption(help);
  parser.addOption(version);
  // This only feeds the help text. The parser accepts any number of positional arguments, so their
  // count is checked further down.
  parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The CSV file to open."),
                               QStringLiteral("[FILE]"));
  const bool parsed = parser.parse(arguments);

  StartRequest request;
  // Starts after the program's name and stops at "--", since what follows it is positional: in "--
  // -style" the last word is a file name, not an option.
  for (qsizetype i = 1; i < arguments.size() && arguments[i] != QStringLiteral("--"); ++i) {
    request.qtOptions = request.qtOptions || MayBeQtOption(arguments[i]);
  }
  // Tested before the parse result, so "--help --bogus" still gives the help although `parsed` is
  // false.
  if (parser.isSet(help)) {
    request.action = StartRequest::Action::Help;
    request.text = parser.helpText();
  } else if (parser.isSet(version)) {
    request.action = StartRequest::Action::Version;
    // Report writes the text with fputs, which adds no newline of its own.
    request.text = VersionOutput() + QLatin1Char('\n');
  } else if (!parsed) {
    request.action = StartRequest::Action::Error;
    request.text = parser.errorText();
  } else if (parser.positionalArguments().size() > 1) {
    request.action = StartRequest::Action::Error;
    request.text = QStringLiteral("Only one FILE can be opened.");
  } else if (!parser.positionalArguments().isEmpty()) {
    // Resolved against the directory current at this moment, so a later change of directory cannot
    // redirect it: "a.csv" read in /data becomes "/data/a.csv".
    request.file = QDir::current().absoluteFilePath(parser.positionalArguments().front());
  }
  return request;
}

QStringList ArgumentsOf(int argc, char** argv) {
  QStringList arguments;
  // decodeName undoes the file-name encoding that NativePath applies with encodeName, so a FILE
  // argument can make the round trip back to a name the system knows.
  for (int i = 0; i < argc; ++i) arguments << QFile::decodeName(argv[i]);
  return arguments;
}

int Report(const StartRequest& request) {
  switch (request.action) {
    case StartRequest::Action::Help:
    case StartRequest::Action::Version:
      std::fputs(request.text.toLocal8Bit().constData(), stdout);
      // Output may sit in the buffer until here, so a failed write, as on a full disk, may surface
      // only at the flush; it gives status 1.
      return std::fflush(stdout) == 0 ? 0 : 1;
    case StartRequest::Action::Error:
      std::fprintf(stderr, "zerbilo: %s\nTry 'zerbilo --help' for more information.\n",
                   request.text.toLocal8Bit().constData());
      return 2;
    case StartRequest::Action::Start: break;
  }
  return 0;
}

}  // namespace zerbilo::ui
