#include "Desktop.h"

#include <QFile>

namespace zerbilo::ui {

std::string NativePath(const QString& path) { return QFile::encodeName(path).toStdString(); }

bool ShowHelpInBrowser(const QString&) { return false; }

}  // namespace zerbilo::ui
