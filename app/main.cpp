// Zerbilo's entry point: the command line, the main window and the event
// loop. `zerbilo FILE` opens FILE at start; --help, --version and a usage
// error print and end before any window. The program ends when its last window closes, or at
// once through the Exit command.
#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "CommandLine.h"
#include "Desktop.h"
#include "FileIO.h"
#include "Form1.h"
#include "Module1.h"
#include "QtServices.h"

int main(int argc, char* argv[]) {
  using namespace zerbilo::ui;
  // What a file or a result let go goes back to the system: after a small
  // file, the window holds what it shows.
  zerbilo::KeepBigBlocksMapped();
  // Ended by a signal while saving, it leaves no temporary file behind.
  zerbilo::RemoveTemporaryFilesOnSignals();
  if (ReadCommandLine(ArgumentsOf(argc, argv)).EndsBeforeAnyWindow()) {
    const QCoreApplication console(argc, argv);  // no window, so no display needed
    return Report(ReadCommandLine(QCoreApplication::arguments()));
  }
  if (const QString why = WhyNoDisplay(ArgumentsOf(argc, argv)); !why.isEmpty()) {
    // Qt would end the program with an abort; say why and end plainly.
    std::fprintf(stderr, "zerbilo: %s\n", why.toLocal8Bit().constData());
    return 1;
  }
  QApplication app(argc, argv);  // takes Qt's own options out of the arguments
  const StartRequest start = ReadCommandLine(QCoreApplication::arguments());
  if (start.action != StartRequest::Action::Start) return Report(start);
  QApplication::setApplicationName(QStringLiteral("Zerbilo"));
  QApplication::setQuitOnLastWindowClosed(true);
  UseJapaneseDialogTexts();
  Form1 form;
  form.show();
  if (!start.file.isEmpty()) QTimer::singleShot(0, &form, [&form, &start] { form.OpenFile(start.file); });
  return QApplication::exec();
}
