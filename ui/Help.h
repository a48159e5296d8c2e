// The help file and its viewer. The file "zerbilo.hlp" (HTML) is looked for
// beside the executable at start; when no ordinary file of that name is there
// the bare name is used, which the viewer looks up in the installed data
// folder. The viewer is the program's own window, a text browser that follows
// links inside the file only and opens nothing else.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "Services.h"

class QTextBrowser;

namespace zerbilo::ui {

inline const QString kHelpFileName = QStringLiteral("zerbilo.hlp");
inline const QString kHelpContentsAnchor = QStringLiteral("contents");

// `dir` followed by one "/" and the help file's name.
QString HelpPathBeside(const QString& dir);
// An ordinary file: it exists and is neither a directory nor hidden.
bool IsOrdinaryFile(const QString& path);
// The help file name of the start-up step for the executable's folder.
QString FindHelpFile(const QString& exeDir);
// Where the viewer reads `helpFile`: a path as it is; a bare name in the first
// of `dataDirs` that holds it as an ordinary file, else in the first of them.
QString ResolveHelpFile(const QString& helpFile, const QStringList& dataDirs);

class HelpWindow : public QWidget {
  Q_OBJECT

 public:
  HelpWindow();
  // Shows the file at `path` at its contents section, or says that it is
  // missing, naming `requested` (the name the program asked for).
  void Load(const QString& path, const QString& requested);
  QTextBrowser* Browser() const { return browser_; }

 private:
  QTextBrowser* browser_;
};

class QtHelpViewer final : public HelpViewer {
 public:
  explicit QtHelpViewer(QStringList dataDirs = DefaultDataDirs());
  ~QtHelpViewer() override;
  void Show(QWidget* owner, const QString& helpFile) override;
  HelpWindow* Window() const { return window_; }

  // The data folder that goes with the executable (bin/../share/zerbilo), so
  // that a package unpacked or moved anywhere finds its own help, then the
  // program's data folder as configured.
  static QStringList DefaultDataDirs();

 private:
  QStringList dataDirs_;
  QPointer<HelpWindow> window_;
};

}  // namespace zerbilo::ui
