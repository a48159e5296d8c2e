// The graph window "グラフ": a second, resizable window beside the main one
// that plots one column of the source against the row number with the
// thinned result over it. It has a column chooser, a reset of the zoom and
// "画像として保存" (PNG, and SVG where Qt's SVG module was built in); the
// main window hands it new data after every Open and Thin.
#pragma once

#include <QString>
#include <QWidget>

#include "PlotWidget.h"
#include "Services.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace zerbilo::ui {

class PlotWindow : public QWidget {
  Q_OBJECT

 public:
  // `picker` and `messages` stay owned by the caller and must outlive the window.
  PlotWindow(FilePicker* picker, MessageBoxService* messages, QWidget* owner);

  // Shows `input`: a new source from its first numeric column and whole, a
  // new result of the same source over the view as it is.
  void SetInput(const PlotInput& input, bool newSource);
  PlotWidget* Plot() const { return plot_; }

  // Whether "画像として保存" offers SVG besides PNG.
  static bool CanSaveSvg();
  // Writes the plot as it is on screen, under a title line, to `path`: SVG
  // for a name ending in ".svg" (where offered), else PNG. A failure is shown
  // and leaves no file.
  bool SaveImage(const QString& path);

 private:
  void FillColumns();
  // "グラフ - a.csv - 列 2: 温度", or "グラフ" without a file.
  void ShowTitle();
  void SaveCommand();
  void ShowPointer(double row, double value);

  FilePicker* picker_;
  MessageBoxService* messages_;
  QString imageName_ = QStringLiteral("graph.png");
  QComboBox* column_ = nullptr;
  QPushButton* reset_ = nullptr;
  QPushButton* save_ = nullptr;
  PlotWidget* plot_ = nullptr;
  QLabel* pointer_ = nullptr;
};

}  // namespace zerbilo::ui
