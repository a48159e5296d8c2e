// CommonDialog2: the one file dialog that Open and Save As share. It keeps the
// file name from one use to the next (starting at "*.csv"), the filter in its
// "description|pattern|..." form and the default extension, and shows the
// dialog through a FilePicker. A cancel leaves the file name as it was.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

#include "Services.h"

namespace zerbilo::ui {

// "CSV File (*.csv)|*.csv|All Files (*.*)|*.*" in Qt's form: one entry per
// pair, "Description (patterns)", where "*.*" matches every file ("*").
QStringList QtNameFilters(const QString& filter);

class CommonDialog : public QObject {
  Q_OBJECT

 public:
  CommonDialog(std::unique_ptr<FilePicker> picker, QWidget* owner);
  ~CommonDialog() override;

  QString FileName() const { return fileName_; }
  // The name a file got without the dialog (dropped, or named at start); the
  // next Open or Save As starts from it, as from a name picked in the dialog.
  void SetFileName(const QString& name) { fileName_ = name; }
  QString Filter() const { return filter_; }
  void SetFilter(const QString& filter) { filter_ = filter; }
  QString DefaultExt() const { return defaultExt_; }

  // Shows the modal open or save dialog. True when the user confirmed a
  // name, which FileName() then holds; false on a cancel.
  bool ShowOpen();
  bool ShowSave();

 private:
  bool Show(FileDialogMode mode, const QString& title);

  std::unique_ptr<FilePicker> picker_;
  QWidget* owner_;
  QString fileName_ = QStringLiteral("*.csv");
  QString filter_;
  QString defaultExt_ = QStringLiteral("csv");
};

}  // namespace zerbilo::ui
