#include "Desktop.h"

#include <QDesktopServices>
#include <QUrl>

namespace zerbilo::ui {

std::string NativePath(const QString& path) { return path.toStdString(); }

bool ShowHelpInBrowser(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

}  // namespace zerbilo::ui
