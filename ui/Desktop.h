// What the window does the way of the desktop it runs on.
#pragma once

#include <QString>
#include <QStringList>
#include <string>

namespace zerbilo::ui {

// A file name as the core opens it (UTF-8 on Windows, the file-name
// encoding elsewhere).
std::string NativePath(const QString& path);

// Shows the help file `path` in the system's browser where that is how a
// desktop shows help (Windows); false where the window's own viewer shows it.
bool ShowHelpInBrowser(const QString& path);

// Shift_JIS (CP932) text where Qt has no codec for it: through the system's
// code page 932 on Windows; elsewhere read as UTF-8 (invalid bytes shown as
// U+FFFD).
QString DecodeShiftJisBySystem(std::string_view bytes);

// Why no window can be shown, before one is tried (empty when it can be, or
// when only trying tells): on X11 and Wayland desktops, no display named in
// the environment for the platform the window would use. `args` are the
// program's arguments, where Qt's own -platform may be given.
QString WhyNoDisplay(const QStringList& args);

}  // namespace zerbilo::ui
