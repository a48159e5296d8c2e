// The program's images, drawn in code with a few flat colours of the
// 16-colour palette: the main icon (a sheet whose every other row is kept)
// at 32 x 32 and 16 x 16, and the 32 x 32 warning image of the error window.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace zerbilo::ui {

QPixmap MainIconImage(int size);  // 32 or 16
QIcon MainIcon();
QPixmap WarningImage();  // 32 x 32

}  // namespace zerbilo::ui
