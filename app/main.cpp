// Zerbilo's entry point: the main window and the event loop. The program ends
// when its last window closes, or at once through the Exit command.
#include <QApplication>

#include "FileIO.h"
#include "Form1.h"
#include "QtServices.h"

int main(int argc, char* argv[]) {
  // Ended by a signal while saving, it leaves no temporary file behind.
  zerbilo::RemoveTemporaryFilesOnSignals();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Zerbilo"));
  QApplication::setQuitOnLastWindowClosed(true);
  zerbilo::ui::UseJapaneseDialogTexts();
  zerbilo::ui::Form1 form;
  form.show();
  return QApplication::exec();
}
