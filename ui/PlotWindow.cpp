// The graph window's controls around the plot, and saving the plot as an
// image through a temporary file, so that a failed save leaves no part of one.
#include "PlotWindow.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <cmath>

#include "Icons.h"

#ifdef ZERBILO_HAVE_SVG
#include <QSvgGenerator>
#endif

namespace zerbilo::ui {

namespace {

const QString kPointerHint = QStringLiteral(
    "ホイールで行を拡大・縮小 (Ctrl: 値、Shift: 両方)、ドラッグした範囲を拡大、右ドラッグで移動、"
    "ダブルクリックで全体に戻ります。");

QPushButton* MakeButton(const QString& text, const char* name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoDefault(false);
  return button;
}

}  // namespace

PlotWindow::PlotWindow(FilePicker* picker, MessageBoxService* messages, QWidget* owner)
    : QWidget(owner, Qt::Window), picker_(picker), messages_(messages) {
  setObjectName(QStringLiteral("PlotWindow"));
  setWindowTitle(QStringLiteral("グラフ"));
  setWindowIcon(MainIcon());
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_QuitOnClose, false);  // the main window decides when the program ends

  auto* columnLabel = new QLabel(QStringLiteral("列:"), this);
  column_ = new QComboBox(this);
  column_->setObjectName(QStringLiteral("PlotColumn"));
  column_->setAccessibleName(QStringLiteral("表示する列"));
  column_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  columnLabel->setBuddy(column_);
  reset_ = MakeButton(QStringLiteral("リセット"), "PlotReset", this);
  reset_->setToolTip(QStringLiteral("拡大・移動をやめて全体を表示します"));
  save_ = MakeButton(QStringLiteral("画像として保存"), "PlotSave", this);
  save_->setToolTip(CanSaveSvg() ? QStringLiteral("グラフを PNG または SVG の画像として保存します")
                                 : QStringLiteral("グラフを PNG の画像として保存します"));
  plot_ = new PlotWidget(this);
  pointer_ = new QLabel(kPointerHint, this);
  pointer_->setObjectName(QStringLiteral("PlotPointer"));

  auto* bar = new QHBoxLayout;
  bar->addWidget(columnLabel);
  bar->addWidget(column_);
  bar->addStretch(1);
  bar->addWidget(reset_);
  bar->addWidget(save_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addWidget(plot_, 1);
  layout->addWidget(pointer_);
  resize(880, 520);

  connect(column_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index >= 0) plot_->SetColumn(column_->itemData(index).toInt());
  });
  connect(reset_, &QPushButton::clicked, plot_, &PlotWidget::ResetView);
  connect(save_, &QPushButton::clicked, this, &PlotWindow::SaveCommand);
  connect(plot_, &PlotWidget::pointerMoved, this, &PlotWindow::ShowPointer);
}

void PlotWindow::SetInput(const PlotInput& input, bool newSource) {
  plot_->SetInput(input, newSource);
  FillColumns();
}

void PlotWindow::FillColumns() {
  const QSignalBlocker quiet(column_);
  column_->clear();
  const CellTable* source = plot_->Input().source;
  if (source && source->IsSized()) {
    for (std::int32_t c = source->ColumnLower();; ++c) {
      column_->addItem(ColumnLabel(plot_->Input(), c), c);
      if (c == source->ColumnUpper()) break;
    }
    column_->setCurrentIndex(column_->findData(plot_->Column()));
  }
  column_->setEnabled(column_->count() > 0);
}

void PlotWindow::ShowPointer(double row, double value) {
  if (std::isnan(row)) {
    pointer_->setText(kPointerHint);
    return;
  }
  const QLocale locale;
  pointer_->setText(
      QStringLiteral("行 %1　値 %2").arg(locale.toString(std::llround(row)), locale.toString(value, 'g', 6)));
}

bool PlotWindow::CanSaveSvg() {
#ifdef ZERBILO_HAVE_SVG
  return true;
#else
  return false;
#endif
}

void PlotWindow::SaveCommand() {
  FileDialogRequest request;
  request.mode = FileDialogMode::Save;
  request.title = QStringLiteral("画像として保存");
  request.fileName = imageName_;
  request.nameFilters << QStringLiteral("PNG (*.png)");
  if (CanSaveSvg()) request.nameFilters << QStringLiteral("SVG (*.svg)");
  request.defaultSuffix = QStringLiteral("png");
  const std::optional<QString> picked = picker_->Pick(this, request);
  if (!picked) return;
  imageName_ = *picked;
  SaveImage(*picked);
}

bool PlotWindow::SaveImage(const QString& path) {
  const bool svg = CanSaveSvg() && path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive);
  QSaveFile file(path);
  bool done = file.open(QIODevice::WriteOnly);
  if (done && svg) {
#ifdef ZERBILO_HAVE_SVG
    QSvgGenerator generator;
    generator.setOutputDevice(&file);
    generator.setSize(plot_->size());
    generator.setViewBox(QRect(QPoint(0, 0), plot_->size()));
    generator.setTitle(windowTitle());
    QPainter painter;
    done = painter.begin(&generator);
    if (done) {
      plot_->Render(painter);
      painter.end();
    }
#endif
  } else if (done) {
    QImage image(plot_->size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    plot_->Render(painter);
    painter.end();
    done = image.save(&file, "PNG");
  }
  done = done && file.commit();
  if (!done) {
    file.cancelWriting();
    messages_->Show(this, QStringLiteral("画像を保存できませんでした。\n%1\n%2").arg(path, file.errorString()));
  }
  return done;
}

}  // namespace zerbilo::ui
