// What the window does the way of the desktop it runs on.
#pragma once

#include <QString>
#include <string>

namespace zerbilo::ui {

// A file name as the core opens it (UTF-8 on Windows, the file-name
// encoding elsewhere).
std::string NativePath(const QString& path);

// Shows the help file `path` in the system's browser where that is how a
// desktop shows help (Windows); false where the window's own viewer shows it.
bool ShowHelpInBrowser(const QString& path);

}  // namespace zerbilo::ui
