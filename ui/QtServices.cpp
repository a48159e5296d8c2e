// QFileDialog and QMessageBox behind the seams. The save dialog asks before
// it replaces an existing file; the open dialog accepts only existing files.
#include "QtServices.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>

namespace zerbilo::ui {

std::optional<QString> QtFilePicker::Pick(QWidget* owner, const FileDialogRequest& request) {
  const bool open = request.mode == FileDialogMode::Open;
  QFileDialog dialog(owner, request.title);
  dialog.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  dialog.setFileMode(open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog.setNameFilters(request.nameFilters);
  dialog.setDefaultSuffix(request.defaultSuffix);
  if (!request.fileName.isEmpty()) dialog.selectFile(request.fileName);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  return files.front();
}

void QtMessageBox::Show(QWidget* owner, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, kAppTitle, text, QMessageBox::Ok, owner);
  box.setTextFormat(Qt::PlainText);
  box.button(QMessageBox::Ok)->setIcon(QIcon());  // no icon anywhere in the box
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

void UseJapaneseDialogTexts() {
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (translator->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(translator);
  } else {
    delete translator;  // Qt's own texts stay in English
  }
}

}  // namespace zerbilo::ui
