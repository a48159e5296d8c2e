/*
 * Works out where the help file lies and shows it. FindHelpFile gives a path beside the executable
 * or the bare name; QtHelpViewer::Show passes that through ResolveHelpFile, then turns to its own
 * HelpWindow only when ShowHelpInBrowser does not take the file. That window is made at first need
 * and loaded anew at each Show.
 */
#include "Help.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "Desktop.h"
#include "Fonts.h"
#include "Icons.h"

#ifndef ZERBILO_HELP_DIR
#define ZERBILO_HELP_DIR "/usr/local/share/zerbilo"
#endif
#ifndef ZERBILO_DATA_SUBDIR
#define ZERBILO_DATA_SUBDIR "share/zerbilo"
#endif

namespace zerbilo::ui {

QString HelpPathBeside(const QString& dir) {
  QString path = dir;
  // "/" gives "/zerbilo.hlp" and "/opt/x" gives "/opt/x/zerbilo.hlp", so the slash is never
  // doubled.
  if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  return path + kHelpFileName;
}

bool IsOrdinaryFile(const QString& path) {
  const QFileInfo info(path);
  return info.exists() && info.isFile() && !info.isHidden();
}

QString FindHelpFile(const QString& exeDir) {
  const QString beside = HelpPathBeside(exeDir);
  return IsOrdinaryFile(beside) ? beside : kHelpFileName;
}

QString ResolveHelpFile(const QString& helpFile, const QStringList& dataDirs) {
  if (helpFile.contains(QLatin1Char('/')) || dataDirs.isEmpty()) return helpFile;
  for (const QString& dir : dataDirs) {
    const QString path = dir + QLatin1Char('/') + helpFile;
    if (IsOrdinaryFile(path)) return path;
  }
  // No folder holds the file, yet a full path is returned so that Load can name the place
  // searched.
  return dataDirs.front() + QLatin1Char('/') + helpFile;
}

HelpWindow::HelpWindow() : browser_(new QTextBrowser(this)) {
  setObjectName(QStringLiteral("HelpWindow"));
  setWindowTitle(QStringLiteral("Zerbilo ヘルプ"));
  setWindowIcon(MainIcon());
  // The viewer stands for a program of its own: it keeps no one running.
  setAttribute(Qt::WA_QuitOnClose, false);
  browser_->setObjectName(QStringLiteral("HelpBrowser"));
  browser_->setFont(JapaneseFont(10));
  browser_->setOpenExternalLinks(false);
  // With this off the browser never navigates by itself; a click only raises anchorClicked, and
  // the handler below decides.
  browser_->setOpenLinks(false);
  connect(browser_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
    // Only jumps within the file; every other link is ignored.
    if (url.isRelative() && url.path().isEmpty() && url.hasFragment()) browser_->scrollToAnchor(url.fragment());
  });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser_);
  resize(640, 560);
}

void HelpWindow::Load(const QString& path, const QString& requested) {
  QFile file(path);
  // A file that exists but cannot be opened gets the same message as a missing one.
  if (!IsOrdinaryFile(path) || !file.open(QIODevice::ReadOnly)) {
    browser_->setPlainText(QStringLiteral("ヘルプファイル「%1」が見つかりません。\n探した場所：%2")
                               .arg(requested, QFileInfo(path).absoluteFilePath()));
    return;
  }
  browser_->setHtml(QString::fromUtf8(file.readAll()));
  // The anchor exists only once the HTML is set, so the order matters.
  browser_->scrollToAnchor(kHelpContentsAnchor);
}

QtHelpViewer::QtHelpViewer(QStringList dataDirs) : dataDirs_(std::move(dataDirs)) {}

// The window has no parent to delete it; the QPointer is null if it was never made.
QtHelpViewer::~QtHelpViewer() { delete window_.data(); }

QStringList QtHelpViewer::DefaultDataDirs() {
  return {QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../" ZERBILO_DATA_SUBDIR)),
          QStringLiteral(ZERBILO_HELP_DIR)};
}

void QtHelpViewer::Show(QWidget*, const QString& helpFile) {
  const QString path = ResolveHelpFile(helpFile, dataDirs_);
  if (IsOrdinaryFile(path) && ShowHelpInBrowser(path)) return;
  if (!window_) window_ = new HelpWindow;
  window_->Load(path, helpFile);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

}  // namespace zerbilo::ui
