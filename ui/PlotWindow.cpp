// The graph window's controls around the plot, and saving the plot as an
// image - with a title line naming the file, column, mode and N - through a
// temporary file, so that a failed save leaves no part of one.
#include "PlotWindow.h"

#include <QBuffer>
#include <QComboBox>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <cmath>

#include "Fonts.h"
#include "Icons.h"

#ifdef ZERBILO_HAVE_SVG
#include <QSvgGenerator>
#endif

namespace zerbilo::ui {

namespace {

const QString kPointerHint = QStringLiteral(
    "ホイールで行を拡大・縮小 (Ctrl: 値、Shift: 両方)、ドラッグした範囲を拡大、右ドラッグで移動、"
    "ダブルクリックで全体に戻ります。");

#ifdef ZERBILO_HAVE_SVG
// The SVG names each text's face as the painter had it; a viewer without
// that face would pick any. Every face named becomes `face` - the one the
// window draws its Japanese with - and then the generic sans-serif.
QByteArray WithFallbackFonts(const QByteArray& svg, const QString& face) {
  const QByteArray key = "font-family=\"";
  QByteArray quotedFace = face.toUtf8();
  quotedFace.replace('&', "&amp;").replace('"', "&quot;").replace('<', "&lt;").replace('\'', "&apos;");
  const QByteArray families = "&apos;" + quotedFace + "&apos;, sans-serif";
  QByteArray out;
  out.reserve(svg.size() + 1024);
  qsizetype from = 0;
  for (qsizetype at; (at = svg.indexOf(key, from)) >= 0;) {
    const qsizetype end = svg.indexOf('"', at + key.size());
    if (end < 0) break;
    out += svg.mid(from, at + key.size() - from);
    out += families;
    from = end;
  }
  out += svg.mid(from);
  return out;
}
#endif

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
  // The face of the main window's texts, which holds Japanese: the plot's
  // titles and legend are drawn in it, and a saved SVG names it.
  setFont(JapaneseFont(9));
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_QuitOnClose, false);  // the main window decides when the program ends

  auto* columnLabel = new QLabel(QStringLiteral("列:"), this);
  column_ = new QComboBox(this);
  column_->setObjectName(QStringLiteral("PlotColumn"));
  column_->setAccessibleName(QStringLiteral("表示する列"));
  // Long column names leave the chooser no wider than this in a narrow window.
  column_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  column_->setMinimumContentsLength(14);
  columnLabel->setBuddy(column_);
  reset_ = MakeButton(QStringLiteral("リセット"), "PlotReset", this);
  reset_->setToolTip(QStringLiteral("拡大・移動をやめて全体を表示します"));
  save_ = MakeButton(QStringLiteral("画像として保存"), "PlotSave", this);
  save_->setToolTip(CanSaveSvg() ? QStringLiteral("グラフを PNG または SVG の画像として保存します")
                                 : QStringLiteral("グラフを PNG の画像として保存します"));
  plot_ = new PlotWidget(this);
  pointer_ = new QLabel(kPointerHint, this);
  pointer_->setObjectName(QStringLiteral("PlotPointer"));
  pointer_->setWordWrap(true);  // a narrow window takes the hint on more lines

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
    ShowTitle();
  });
  connect(reset_, &QPushButton::clicked, plot_, &PlotWidget::ResetView);
  connect(save_, &QPushButton::clicked, this, &PlotWindow::SaveCommand);
  connect(plot_, &PlotWidget::pointerMoved, this, &PlotWindow::ShowPointer);
}

void PlotWindow::SetInput(const PlotInput& input, bool newSource) {
  plot_->SetInput(input, newSource);
  FillColumns();
  ShowTitle();
}

void PlotWindow::ShowTitle() {
  const QString subject = plot_->Subject();
  setWindowTitle(subject.isEmpty() ? QStringLiteral("グラフ") : QStringLiteral("グラフ - %1").arg(subject));
}

void PlotWindow::FillColumns() {
  const QSignalBlocker quiet(column_);
  column_->clear();
  const CellTable* source = plot_->Input().source;
  if (source && source->IsSized()) {
    for (std::int32_t c = source->ColumnLower();; ++c) {
      column_->addItem(ColumnLabel(plot_->Titles(), c), c);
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
    QBuffer svgText;
    svgText.open(QIODevice::WriteOnly);
    generator.setOutputDevice(&svgText);
    generator.setSize(plot_->PictureSize());
    generator.setViewBox(QRect(QPoint(0, 0), plot_->PictureSize()));
    generator.setTitle(plot_->PictureTitle());
    QPainter painter;
    done = painter.begin(&generator);
    if (done) {
      plot_->RenderPicture(painter);
      painter.end();
      const QByteArray bytes = WithFallbackFonts(svgText.data(), QFontInfo(plot_->font()).family());
      done = file.write(bytes) == bytes.size();
    }
#endif
  } else if (done) {
    QImage image(plot_->PictureSize(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    plot_->RenderPicture(painter);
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
