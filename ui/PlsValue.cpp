/*
 * Lays out a small warning window from twips rectangles: a picture, a wrapped message and a button
 * that closes the window.
 */
#include "PlsValue.h"

#include <QLabel>
#include <QPalette>
#include <QPushButton>

#include "Controls.h"
#include "Icons.h"

namespace zerbilo::ui {

PlsValue::PlsValue() {
  using namespace pls_value;
  setObjectName(QStringLiteral("pls_value"));
  setWindowTitle(QStringLiteral("エラー"));
  setWindowIcon(QIcon(WarningImage()));
  // Closing deletes the object, so it has to be created with new, and a pointer kept to it dangles
  // afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  resize(ToPixels(kClient, logicalDpiX(), logicalDpiY()).size());  // sizable: no fixed size

  auto* picture = Laid(new QLabel(this), kPicture1);
  // A label leaves its background unpainted by default; without this the grey set below would not
  // show around the picture.
  picture->setAutoFillBackground(true);
  QPalette palette = picture->palette();
  palette.setColor(QPalette::Window, QColor(192, 192, 192));
  picture->setPalette(palette);
  picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  picture->setPixmap(WarningImage());

  auto* message = Laid(new QLabel(StartText(kLabel1), this), kLabel1);
  message->setWordWrap(true);
  message->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  auto* close = Laid(new QPushButton(StartText(kCommand1), this), kCommand1);
  close->setAutoDefault(false);
  close->setDefault(false);
  connect(close, &QPushButton::clicked, this, &QWidget::close);
}

}  // namespace zerbilo::ui
