#include "Desktop.h"

#include <windows.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QUrl>

namespace zerbilo::ui {

std::string NativePath(const QString& path) { return path.toStdString(); }

bool ShowHelpInBrowser(const QString& path) {
  // The browser is the program Windows opens .html files with: a help file
  // named otherwise is shown through a copy of that name.
  QString page = path;
  if (!page.endsWith(QStringLiteral(".html"), Qt::CaseInsensitive)) {
    page = QDir::temp().filePath(QStringLiteral("zerbilo-help.html"));
    QFile::remove(page);
    if (!QFile::copy(path, page)) return false;
  }
  return QDesktopServices::openUrl(QUrl::fromLocalFile(page));
}

QString DecodeShiftJisBySystem(std::string_view bytes) {
  if (bytes.empty()) return {};
  const int n = ::MultiByteToWideChar(932, 0, bytes.data(), int(bytes.size()), nullptr, 0);
  QString text(n, Qt::Uninitialized);
  ::MultiByteToWideChar(932, 0, bytes.data(), int(bytes.size()), reinterpret_cast<wchar_t*>(text.data()), n);
  return text;
}

QString WhyNoDisplay(const QStringList&) { return {}; }  // a Windows desktop always has one

}  // namespace zerbilo::ui
