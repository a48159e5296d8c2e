/*
 * Supplies the desktop-dependent pieces: file names in the system's encoding, the fallback text
 * decoding, and a check of the environment for a display.
 */
#include "Desktop.h"

#include <QFile>
#include <QtGlobal>

namespace zerbilo::ui {

std::string NativePath(const QString& path) { return QFile::encodeName(path).toStdString(); }

bool ShowHelpInBrowser(const QString&) { return false; }

QString DecodeShiftJisBySystem(std::string_view bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString WhyNoDisplay(const QStringList& args) {
  QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
  // A later -platform replaces an earlier one, and either replaces QT_QPA_PLATFORM. The bound
  // leaves out an option that stands last without a value.
  for (qsizetype i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == QLatin1String("-platform") || args[i] == QLatin1String("--platform")) platform = args[i + 1];
  }
  // Keeps the first platform of a list and drops its parameters: "wayland;xcb" becomes "wayland",
  // "xcb:name=value" becomes "xcb".
  platform = platform.section(QLatin1Char(':'), 0, 0).section(QLatin1Char(';'), 0, 0);
  const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
  const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  if (platform.isEmpty()) {
    if (x11 || wayland) return {};
  } else if (platform == QLatin1String("xcb")) {
    if (x11) return {};
  } else if (platform.startsWith(QLatin1String("wayland"))) {
    if (wayland) return {};
  } else {
    return {};  // offscreen, vnc and the like need no display of the desktop's
  }
  return QStringLiteral("no display to show the window on (DISPLAY is not set); zerbilo-thin thins files without one");
}

}  // namespace zerbilo::ui
