// The seams between the main window and the platform: the file dialog, the
// message box and the help viewer. The window gets one of each through its
// constructor; the Qt implementations are the default, tests hand in fakes.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace zerbilo::ui {

// The application's title, used by every message box.
inline const QString kAppTitle = QStringLiteral("Zerbilo");

enum class FileDialogMode { Open, Save };

struct FileDialogRequest {
  FileDialogMode mode = FileDialogMode::Open;
  QString title;
  QString fileName;         // the name the dialog starts from
  QStringList nameFilters;  // Qt form: "CSV File (*.csv)"
  QString defaultSuffix;    // added to a typed name without one, without the dot
};

class FilePicker {
 public:
  virtual ~FilePicker() = default;
  // Shows a modal file dialog; nullopt when the user cancels it.
  virtual std::optional<QString> Pick(QWidget* owner, const FileDialogRequest& request) = 0;
};

class MessageBoxService {
 public:
  virtual ~MessageBoxService() = default;
  // A modal box with `text`, only an OK button, no icon, titled kAppTitle.
  virtual void Show(QWidget* owner, const QString& text) = 0;
};

class HelpViewer {
 public:
  virtual ~HelpViewer() = default;
  // Opens `helpFile` (a path, or a bare name the viewer looks up itself) at
  // its contents and returns at once; the viewer is a window of its own.
  virtual void Show(QWidget* owner, const QString& helpFile) = 0;
};

}  // namespace zerbilo::ui
