// The Qt implementations of the file dialog and the message box, and the
// language of the texts Qt itself puts into them.
#pragma once

#include "Services.h"

namespace zerbilo::ui {

class QtFilePicker final : public FilePicker {
 public:
  std::optional<QString> Pick(QWidget* owner, const FileDialogRequest& request) override;
};

class QtMessageBox final : public MessageBoxService {
 public:
  void Show(QWidget* owner, const QString& text) override;
};

// Qt's own dialog texts (buttons, the file dialog) in Japanese, like the rest
// of the window, when Qt's Japanese translation is installed.
void UseJapaneseDialogTexts();

}  // namespace zerbilo::ui
