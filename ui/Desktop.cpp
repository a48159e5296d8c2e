#include "Desktop.h"

#include <QFile>

namespace zerbilo::ui {

std::string NativePath(const QString& path) { return QFile::encodeName(path).toStdString(); }

bool ShowHelpInBrowser(const QString&) { return false; }

QString DecodeShiftJisBySystem(std::string_view bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace zerbilo::ui
