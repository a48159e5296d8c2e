// The fixed layout of Form1 and pls_value as the design tables give it: names,
// texts, fonts, rectangles (typed in here in twips, 15 to a pixel at 96 DPI),
// the menus and shortcuts, the focus order and the absence of a default button.
#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTest>

#include "FakeServices.h"
#include "FlexGrid.h"
#include "Form1.h"
#include "Labels.h"
#include "PlotWindow.h"
#include "PlsValue.h"

using namespace zerbilo::ui;
using namespace zerbilo::ui::testing;

namespace {

// Twips become pixels by integer division, so Px(120, 360, 3255, 1335) is the rectangle (8, 24,
// 217, 89). A value that is not a multiple of 15 would lose its remainder without a warning.
QRect Px(int left, int top, int width, int height) { return {left / 15, top / 15, width / 15, height / 15}; }

// The casts tell the kinds of widget apart, and QAbstractButton covers push buttons and radio
// buttons at once. The closing marker differs from an empty string, so an expected "" proves that
// the widget is of a kind that holds text and holds none, while a grid or the status bar has to
// answer with the marker.
QString TextOf(QWidget* w) {
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
  if (auto* frame = qobject_cast<QGroupBox*>(w)) return frame->title();
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
  return QStringLiteral("<no text>");
}

// A widget without an accessible interface yields an empty string, so the caller's comparison
// fails with a message instead of following a null pointer.
QString AccessibleName(QWidget* w) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
  return face ? face->text(QAccessible::Name) : QString();
}

// A face is judged by the writing systems it supports and not by its name, because the installed
// Japanese family differs from one system to another.
bool IsJapaneseFace(const QString& family) {
  return QFontDatabase::writingSystems(family).contains(QFontDatabase::Japanese);
}

}  // namespace

// QtTest runs the private slots as tests and calls a slot once for each row that the slot of the
// same name ending in _data builds. Many rows are named after the control they check, and the test
// looks that control up through the row's tag. A fresh Form1 is made for each run, while the fake
// services are shared by all of them. A failed QVERIFY or QCOMPARE returns from its function at
// once, which is why the pointer checks stand before the first use of the pointer.
class Form1LayoutTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void windowIsFixedAtItsClientSize();
  void controlsSitWhereTheDesignPutsThem_data();
  void controlsSitWhereTheDesignPutsThem();
  void addedControlsLieInTheFreeRoom();
  void fonts_data();
  void fonts();
  void controlsInsideFrame1AreDrawnInFrontOfIt_data();
  void controlsInsideFrame1AreDrawnInFrontOfIt();
  void startState();
  void sizeLabelsShowEveryDigit_data();
  void sizeLabelsShowEveryDigit();
  void pathLabelKeepsTheFileNameInItsBox_data();
  void pathLabelKeepsTheFileNameInItsBox();
  void text1ShowsFiveDigitsWhole_data();
  void text1ShowsFiveDigitsWhole();
  void gridsAreFiftyByFiveWithoutHeaders();
  void menusAndShortcuts();
  void noButtonIsDefaultAndNoCaptionHasAnAccessKey();
  void optionButtonsFormOneExclusiveGroup();
  void focusStartsOnCommand1AndFollowsTheDesignOrder();
  void focusMarkIsDrawnOnCommand1FromTheStart();
  void everyControlHasANameForScreenReaders();
  void errorWindowLayout();

 private:
  // Declared before form_ and so destroyed after it: the services handed to a form outlive that
  // form.
  FakeWorld world_;
  std::unique_ptr<Form1> form_;
  // The search goes through the whole widget tree, so a label inside a frame is found by its name
  // alone. The result is null when no object has the name or when the one that has it is not a W,
  // so asking for a derived type checks the type as well.
  template <class W = QWidget>
  W* Child(const char* name) {
    return form_->findChild<W*>(QString::fromLatin1(name));
  }
};

// Runs once before the other tests, and a failure here stops them from running. The twip
// conversion and the point sizes hold only at 96 DPI, so at another resolution the later failures
// would say nothing about the layout.
void Form1LayoutTest::initTestCase() {
  Form1 probe(world_.Services());
  QCOMPARE(probe.logicalDpiX(), 96);
  QCOMPARE(probe.logicalDpiY(), 96);
}

// QtTest calls this before each test function and before each data row, so text, check marks or
// focus changed in one run do not reach the next.
void Form1LayoutTest::init() { form_ = std::make_unique<Form1>(world_.Services()); }
void Form1LayoutTest::cleanup() { form_.reset(); }

void Form1LayoutTest::windowIsFixedAtItsClientSize() {
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  QCOMPARE(form_->objectName(), QStringLiteral("Form1"));
  QCOMPARE(form_->windowTitle(), QStringLiteral("Zerbilo"));
  QCOMPARE(form_->centralWidget()->size(), QSize(717, 415));
  // The client area begins right below the menu bar, so design coordinates count from there and
  // not from the top of the window.
  QCOMPARE(form_->centralWidget()->y(), form_->menuBar()->height());
  // Equal minimum and maximum sizes are what keeps the user from resizing the window.
  QCOMPARE(form_->minimumSize(), form_->maximumSize());
  // The client size agrees with the status bar's row in the table: 10755 / 15 = 717 wide, and its
  // lower edge lies at (5850 + 375) / 15 = 415. The menu bar's height comes on top of that.
  QCOMPARE(form_->size(), QSize(717, 415 + form_->menuBar()->height()));
  const QList<QSize> sizes = form_->windowIcon().availableSizes();
  QVERIFY(sizes.contains(QSize(32, 32)));
  QVERIFY(sizes.contains(QSize(16, 16)));
}

// Each row is named after the control's object name, which the test reads back from the tag.
// Rectangles count from the control's parent: Label4 at (8, 16) is measured inside Frame2.
// Option1, Option2, Option3 and Text1 lie within Frame1's outline but are children of the client
// area, so their rows leave the container empty and give window coordinates.
void Form1LayoutTest::controlsSitWhereTheDesignPutsThem_data() {
  QTest::addColumn<QString>("container");  // empty: the client area of Form1
  QTest::addColumn<QString>("text");
  QTest::addColumn<QRect>("rect");

  const QString window;
  QTest::newRow("Frame2") << window << "csvファイル情報" << Px(120, 360, 3255, 1335);
  QTest::newRow("Label4") << "Frame2"
                          << "ファイル名：" << Px(120, 240, 975, 255);
  QTest::newRow("Label5") << "Frame2"
                          << "" << Px(960, 240, 2055, 735);
  QTest::newRow("Label6") << "Frame2"
                          << "　列×行　：" << Px(120, 840, 975, 375);
  QTest::newRow("Label7") << "Frame2"
                          << "" << Px(1080, 840, 375, 255);
  QTest::newRow("Label9") << "Frame2"
                          << "×" << Px(1440, 840, 255, 375);
  QTest::newRow("Label8") << "Frame2"
                          << "" << Px(1800, 840, 735, 375);
  QTest::newRow("Label1") << window << "CSVファイルプレビュー" << Px(240, 1800, 2055, 375);
  QTest::newRow("MSFlexGrid1") << window << "<no text>" << Px(240, 2040, 3375, 3495);
  QTest::newRow("Frame1") << window << "設定" << Px(3720, 2040, 1935, 2055);
  QTest::newRow("Option1") << window << "単純間引き" << Px(3960, 2400, 1335, 255);
  QTest::newRow("Option2") << window << "平均間引き" << Px(3960, 2760, 1335, 255);
  QTest::newRow("Label2") << "Frame1"
                          << "間引き間隔" << Px(240, 1440, 1095, 255);
  QTest::newRow("Text1") << window << "" << Px(4560, 3720, 495, 255);
  QTest::newRow("Command1") << window << "間引くボタン" << Px(3960, 4320, 1455, 585);
  QTest::newRow("Frame3") << window << "結果情報" << Px(5760, 360, 3255, 1335);
  QTest::newRow("Label12") << "Frame3"
                           << "　列×行　：" << Px(120, 840, 975, 255);
  QTest::newRow("Label10") << "Frame3"
                           << "" << Px(1200, 840, 495, 375);
  QTest::newRow("Label13") << "Frame3"
                           << "×" << Px(1560, 840, 255, 255);
  QTest::newRow("Label11") << "Frame3"
                           << "" << Px(1920, 840, 375, 375);
  QTest::newRow("Label3") << window << "結果プレビュー" << Px(5880, 1800, 2295, 375);
  QTest::newRow("MSFlexGrid2") << window << "<no text>" << Px(5760, 2040, 3375, 3495);
  QTest::newRow("GraphButton") << window << "グラフ" << Px(9240, 4200, 1215, 375);
  QTest::newRow("Command3") << window << "Help" << Px(9240, 4800, 1215, 375);
  QTest::newRow("Command2") << window << "終了" << Px(9240, 5400, 1215, 375);
  QTest::newRow("StatusBar1") << window << "<no text>" << Px(0, 5850, 10755, 375);
  // Added in the design's free room.
  QTest::newRow("KeepLinesLabel") << window << "見出し行数" << Px(3480, 480, 1095, 255);
  QTest::newRow("KeepLinesBox") << window << "<no text>" << Px(3480, 780, 1080, 315);
  QTest::newRow("KeepLinesAuto") << window << "自動" << Px(4620, 765, 795, 345);
  QTest::newRow("Option3") << window << "最大最小間引き" << Px(3960, 3120, 1635, 255);
  QTest::newRow("KeepTextCheck") << window << "文字列は先頭の値" << Px(3720, 5040, 1935, 255);
}

void Form1LayoutTest::addedControlsLieInTheFreeRoom() {
  // No control added to the design covers one of the design's, but for the
  // option button that lies in front of the settings frame as its two
  // siblings do.
  const char* const added[] = {"KeepLinesLabel", "KeepLinesBox", "KeepLinesAuto", "Option3", "KeepTextCheck"};
  const char* const design[] = {"Frame2", "Label1", "MSFlexGrid1", "Option1",     "Option2",  "Text1",    "Command1",
                                "Frame3", "Label3", "MSFlexGrid2", "GraphButton", "Command3", "Command2", "StatusBar1"};
  // The rectangles can be compared directly because these controls share the client area as their
  // parent. Frame1 is kept out of the design list and handled apart, since Option3 has to lie
  // inside it: Option3 spans x 264 to 372 and y 208 to 224, the frame x 248 to 376 and y 136 to
  // 272.
  for (const char* a : added) {
    const QRect r = Child(a)->geometry();
    for (const char* d : design) QVERIFY2(!r.intersects(Child(d)->geometry()), qPrintable(QString(a) + " covers " + d));
    const QRect frame1 = Child("Frame1")->geometry();
    if (QByteArray(a) == "Option3") {
      QVERIFY(frame1.contains(r));
    } else {
      QVERIFY2(!r.intersects(frame1), a);
    }
  }
}

void Form1LayoutTest::controlsSitWhereTheDesignPutsThem() {
  QFETCH(QString, container);
  QFETCH(QString, text);
  QFETCH(QRect, rect);
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  QWidget* w = Child(QTest::currentDataTag());
  // The tag is the only link between a row and its control, so a renamed control is reported here
  // before the pointer is used.
  QVERIFY2(w, "no control of this name");
  // An empty container stands for the client area. The parent is checked before the geometry
  // because the geometry is relative to it, and the same numbers under another parent would be
  // another place on the screen.
  QWidget* expectedParent = container.isEmpty() ? form_->centralWidget() : Child(container.toLatin1().constData());
  QVERIFY(expectedParent);
  QCOMPARE(w->parentWidget(), expectedParent);
  QCOMPARE(w->geometry(), rect);
  QCOMPARE(TextOf(w), text);
  // A child counts as visible only once its window is shown, hence the show() and the wait above.
  QVERIFY(w->isVisible());
  QVERIFY(w->isEnabled());
}

// The sizes come out as whole pixels at 96 DPI: 8.25 points are 8.25 * 96 / 72 = 11 pixels, 9 are
// 12, 9.75 are 13 and 11.25 are 15.
void Form1LayoutTest::fonts_data() {
  QTest::addColumn<bool>("japanese");  // else the Arial face
  QTest::addColumn<qreal>("points");
  QTest::addColumn<bool>("bold");
  for (const char* name : {"Frame2", "Label4", "Label6", "Label1", "Frame1", "Option1", "Option2", "Label2", "Text1",
                           "Command1", "Frame3", "Label12", "Label3", "GraphButton", "Command3", "Command2"}) {
    QTest::newRow(name) << true << 9.0 << false;
  }
  QTest::newRow("Label5") << true << 8.25 << false;
  QTest::newRow("Label9") << true << 11.25 << true;
  QTest::newRow("Label13") << true << 11.25 << true;
  QTest::newRow("Label7") << false << 9.75 << true;
  QTest::newRow("Label8") << false << 9.75 << true;
  QTest::newRow("Label10") << false << 11.25 << true;
  QTest::newRow("Label11") << false << 11.25 << true;
  QTest::newRow("MSFlexGrid1") << false << 11.25 << false;
  QTest::newRow("MSFlexGrid2") << false << 11.25 << false;
}

void Form1LayoutTest::fonts() {
  QFETCH(bool, japanese);
  QFETCH(qreal, points);
  QFETCH(bool, bold);
  QWidget* w = Child(QTest::currentDataTag());
  QVERIFY(w);
  QCOMPARE(w->font().pointSizeF(), points);
  QCOMPARE(w->font().bold(), bold);
  // QFontInfo names the face that is really used for drawing, while the widget's own font would
  // only repeat the family that was asked for.
  const QString family = QFontInfo(w->font()).family();
  if (japanese) {
    QVERIFY2(IsJapaneseFace(family), qPrintable(family));
  } else {
    // Liberation Sans and Arimo have the same character widths as Arial, so text measures the same
    // where one of them stands in for it.
    const QStringList metricTwins{"Arial", "Liberation Sans", "Arimo"};
    QVERIFY2(metricTwins.contains(family), qPrintable(family));
  }
}

void Form1LayoutTest::controlsInsideFrame1AreDrawnInFrontOfIt_data() {
  // QtTest wants a column before it accepts rows. The value is not read; the test needs only the
  // row's name.
  QTest::addColumn<int>("dummy");
  QTest::newRow("Option1") << 0;
  QTest::newRow("Option2") << 0;
  QTest::newRow("Text1") << 0;
}

void Form1LayoutTest::controlsInsideFrame1AreDrawnInFrontOfIt() {
  QWidget* w = Child(QTest::currentDataTag());
  QWidget* frame1 = Child("Frame1");
  QVERIFY(frame1->geometry().contains(w->geometry()));
  // childAt returns the topmost widget at the point, so the frame or something in it would be
  // returned if it covered the control. A hit on a widget inside the control, such as an inner
  // part of it, counts as a hit on the control.
  QWidget* hit = form_->centralWidget()->childAt(w->geometry().center());
  QVERIFY(hit == w || w->isAncestorOf(hit));
}

void Form1LayoutTest::startState() {
  QVERIFY(Child<QRadioButton>("Option1")->isChecked());
  QVERIFY(!Child<QRadioButton>("Option2")->isChecked());
  auto* text1 = Child<QLineEdit>("Text1");
  // alignment() is a set of flags that can hold a vertical part too, so the right-hand bit is
  // tested instead of comparing the whole value.
  QVERIFY(text1->alignment() & Qt::AlignRight);
  QCOMPARE(text1->text(), QString());
  auto* status = Child<QStatusBar>("StatusBar1");
  QCOMPARE(status->currentMessage(), QString());
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  // This check means something only after show(): in a window not yet shown, isVisible() is false
  // for every child and the loop would pass whatever the bars' own state.
  for (auto* bar : status->findChildren<QProgressBar*>()) QVERIFY(!bar->isVisible());
  for (auto* label : status->findChildren<QLabel*>()) QCOMPARE(label->text(), QString());
}

void Form1LayoutTest::sizeLabelsShowEveryDigit_data() {
  QTest::addColumn<QString>("number");
  QTest::addColumn<int>("roomRight");    // in the frame: the number's drawing ends before it
  QTest::addColumn<bool>("designFont");  // checked when true: the number needs no smaller font
  // A column count may reach the "×" beside it, a row count the frame's
  // border (the last two of its 217 pixels), each less a pixel of air.
  const struct {
    const char* label;
    // The limits are in the frame's coordinates, while the label's own rectangles count from the
    // label, so the test adds label->x() before it compares. For Label7 the limit is 1440 / 15 - 1
    // = 95, for Label8 it is 3255 / 15 - 3 = 214.
    int roomRight;
  } labels[] = {
      {"Label7", 1440 / 15 - 1}, {"Label8", 3255 / 15 - 3}, {"Label10", 1560 / 15 - 1}, {"Label11", 3255 / 15 - 3}};
  for (const auto& l : labels) {
    // The number is the start of "1234567890", so three digits give "123". Only the one-digit rows
    // demand the design font; for the longer ones the test accepts either font and checks that the
    // choice was justified.
    for (int digits : {1, 3, 7, 10}) {
      QTest::addRow("%s, %d digits", l.label, digits)
          << QStringLiteral("1234567890").left(digits) << l.roomRight << (digits == 1);
    }
  }
  // A 1 GB logger file thinned by 100: both row counts in the design font.
  QTest::addRow("Label8, 13068700 rows") << "13068700" << 3255 / 15 - 3 << true;
  // 13068700 rows thinned by 100 leave 130687.
  QTest::addRow("Label11, 130687 rows") << "130687" << 3255 / 15 - 3 << true;
}

void Form1LayoutTest::sizeLabelsShowEveryDigit() {
  QFETCH(QString, number);
  QFETCH(int, roomRight);
  QFETCH(bool, designFont);
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  // The tag carries the control's name up to its first comma: "Label7, 3 digits" gives "Label7".
  const QString name = QString::fromLatin1(QTest::currentDataTag()).section(u',', 0, 0);
  auto* label = form_->findChild<NumberLabel*>(name);
  QVERIFY(label);
  // Kept from before SetNumber, which may widen the label; the checks further down compare against
  // this rectangle.
  const QRect design = label->geometry();
  label->SetNumber(number);
  QCOMPARE(label->text(), number);
  QCOMPARE(label->toolTip(), number);

  // Every digit is drawn, inside the label and inside the room of its line.
  const QRect drawn = label->NumberRect();
  // The drawn width equals the full advance of the number in the font in use, so no digit was
  // dropped or squeezed.
  QCOMPARE(drawn.width(), QFontMetrics(label->ShownFont()).horizontalAdvance(number));
  // QRect::right() is the last column inside the rectangle, left + width - 1, so it has to be
  // strictly less than the label's width.
  QVERIFY2(drawn.left() >= 0 && drawn.right() < label->width(), qPrintable(QString::number(drawn.right())));
  QVERIFY2(label->x() + drawn.right() < roomRight, qPrintable(QString::number(label->x() + drawn.right())));

  // The label only grows to the right; a smaller font comes only once it
  // has grown as far as it may.
  QCOMPARE(label->pos(), design.topLeft());
  QCOMPARE(label->height(), design.height());
  QVERIFY(label->width() >= design.width());
  // font() keeps the design size even when the number is drawn smaller; the reduced size appears
  // only in ShownFont(), and comparing the two tells whether the number was shrunk.
  QCOMPARE(label->font().pointSizeF(), label == Child("Label7") || label == Child("Label8") ? 9.75 : 11.25);
  const bool shrunk = label->ShownFont().pointSizeF() < label->font().pointSizeF();
  if (designFont) QVERIFY(!shrunk);
  if (shrunk) {
    // The design width can already exceed the room, hence the maximum. Label7 starts at 72 and is
    // 25 wide, but its room is 95 - 72 = 23, so it stays at 25. Label8 starts at 120 and may grow
    // from 49 to 214 - 120 = 94.
    QCOMPARE(label->width(), std::max(design.width(), roomRight - label->x()));
    // The number must really have been too wide for the room in the design font, so a smaller font
    // chosen without need fails here.
    QVERIFY(QFontMetrics(label->font()).horizontalAdvance(number) > roomRight - label->x());
  }

  // A short number afterwards gets the design rectangle and font back.
  label->SetNumber(QStringLiteral("7"));
  QCOMPARE(label->geometry(), design);
  QCOMPARE(label->ShownFont().pointSizeF(), label->font().pointSizeF());
}

// The paths grow one folder at a time, with ASCII names for odd numbers and Japanese ones for even
// numbers, so line breaks and shortening meet both scripts. One folder must fit whole and four or
// more must be shortened. Two or three may go either way with the installed font, so those rows
// carry -1.
void Form1LayoutTest::pathLabelKeepsTheFileNameInItsBox_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("whole");  // 1: shown whole, 0: shortened, -1: either
  const QString sample = QStringLiteral("観測データ_2024年_サンプル.csv");
  for (int folders = 1; folders <= 12; ++folders) {
    QString path;
    for (int f = 1; f <= folders; ++f) {
      path += (f % 2 ? QStringLiteral("/measurements%1") : QStringLiteral("/測定データ%1")).arg(f);
    }
    QTest::addRow("%d folders", folders) << path + u'/' + sample << sample
                                         << (folders == 1   ? 1
                                             : folders >= 4 ? 0
                                                            : -1);
  }
  // The name has 20 wide characters, an underscore, 60 narrow letters and the extension, so both
  // scripts occur within a single name.
  const QString longName = QString(u'長').repeated(20) + QStringLiteral("_") + QString(u'x').repeated(60) + ".csv";
  QTest::addRow("a name longer than the label") << "/home/user/data/" + longName << longName << -1;
  const QString longFolder = QString(u'f').repeated(120);
  QTest::addRow("one folder longer than the label") << "/" + longFolder + "/a.csv"
                                                    << "a.csv" << 0;
  QTest::addRow("the dialog's first name") << "*.csv"
                                           << "*.csv" << 1;
}

void Form1LayoutTest::pathLabelKeepsTheFileNameInItsBox() {
  QFETCH(QString, path);
  QFETCH(QString, name);
  QFETCH(int, whole);
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  auto* label = Child<PathLabel>("Label5");
  // SetPath must leave this rectangle alone: unlike the number labels, this one copes with long
  // text by shortening it or by using a smaller font.
  const QRect design = label->geometry();
  label->SetPath(path);
  QCOMPARE(label->text(), path);
  QCOMPARE(label->toolTip(), path);
  QCOMPARE(label->geometry(), design);
  const QString shown = label->Shown();
  // Rows marked -1 skip this check; the rules for shortened text below still apply to them if the
  // path was cut.
  if (whole >= 0) QCOMPARE(shown == path, whole == 1);

  // Shortened in the middle: the start and the end of the path, "…" between.
  if (shown != path) {
    QVERIFY2(shown.contains(u'…'), qPrintable(shown));
    // section(…, 0, 0) is what stands before the first "…" and section(…, -1) what follows the
    // last one. They have to be a true beginning and a true end of the path, so nothing is altered
    // beyond the cut.
    QVERIFY2(path.startsWith(shown.section(u'…', 0, 0)), qPrintable(shown));
    QVERIFY2(path.endsWith(shown.section(u'…', -1)), qPrintable(shown));
  }
  // The file's own name shows whole, in the label's font where it fits at
  // all, else in a smaller one.
  const QSize room = label->Room();
  // The label's rectangle runs past the top of Label6, so its usable height stops there. Label5
  // begins at y 16 and is 49 high, Label6 begins at y 56, so the room is 137 by min(49, 56 - 16) =
  // 40 pixels.
  QCOMPARE(room, QSize(label->width(), std::min(label->height(), Child("Label6")->y() - label->y())));
  QVERIFY2(shown.endsWith(name), qPrintable(shown));
  const bool fitsAsItIs = WrappedHeight(name, label->font(), room.width()) <= room.height();
  // Checked in both directions: a name that fits in the label's font must not be shrunk, and one
  // that does not fit must be.
  QCOMPARE(label->ShownFont().pointSizeF() == label->font().pointSizeF(), fitsAsItIs);

  // Nothing is drawn past the label's box, nor over the size line below it.
  QVERIFY(WrappedHeight(shown, label->ShownFont(), room.width()) <= room.height());
  const int sizeLine = Child("Label6")->y() - label->y();
  // The label is rendered to an image and scanned row by row, which checks the real drawing as
  // well as the calculated height. A pixel that differs from the window background counts as ink,
  // and ink in row 40 or below would run into the size line.
  const QImage image = label->grab().toImage();
  const QRgb background = label->palette().color(QPalette::Window).rgb();
  int inkRows = 0;
  for (int y = 0; y < image.height(); ++y) {
    bool ink = false;
    for (int x = 0; x < image.width(); ++x) ink = ink || image.pixel(x, y) != background;
    if (!ink) continue;
    ++inkRows;
    QVERIFY2(y < sizeLine, qPrintable(QStringLiteral("ink in row %1 of %2").arg(y).arg(shown)));
  }
  // An empty picture would pass the loop without meeting a single check, so some ink is required.
  QVERIFY(inkRows > 0);
}

void Form1LayoutTest::text1ShowsFiveDigitsWhole_data() {
  QTest::addColumn<QString>("text");
  QTest::newRow("the largest interval") << "32767";
  // Digits may differ in width with the font, so numbers made of a single repeated digit are tried
  // beside the largest interval.
  for (const char* digits : {"00000", "11111", "44444", "88888", "99999"}) QTest::newRow(digits) << digits;
  QTest::newRow("two digits") << "10";
}

void Form1LayoutTest::text1ShowsFiveDigitsWhole() {
  QFETCH(QString, text);
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  auto* text1 = Child<QLineEdit>("Text1");
  text1->setText(text);
  // The box scrolls a text that does not fit as the cursor moves through it;
  // a text shown whole stays where it is from one end to the other.
  const auto cursorAt = [text1](int position) {
    text1->setCursorPosition(position);
    text1->repaint();
    return text1->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
  };
  const int end = cursorAt(int(text.size()));
  const int start = cursorAt(0);
  // Without scrolling, the cursor travels exactly the width of the text. If the box had scrolled,
  // the two positions would lie closer together than that.
  QCOMPARE(end - start, text1->fontMetrics().horizontalAdvance(text));
  QCOMPARE(cursorAt(int(text.size())), end);
  // Both ends of the text must lie within the box, which is 495 / 15 = 33 pixels wide, so the end
  // has to stay left of x = 32.
  QVERIFY2(start > 0 && end < text1->width() - 1, qPrintable(QStringLiteral("%1..%2").arg(start).arg(end)));
  // The digits have to fit in the design's box; widening the control to make room would fail here.
  QCOMPARE(text1->geometry(), Px(4560, 3720, 495, 255));
}

void Form1LayoutTest::gridsAreFiftyByFiveWithoutHeaders() {
  for (const char* name : {"MSFlexGrid1", "MSFlexGrid2"}) {
    auto* grid = Child<FlexGrid>(name);
    // The lookup asks for a FlexGrid, so a widget of this name but of another class gives null and
    // stops here.
    QVERIFY(grid);
    QCOMPARE(grid->rowCount(), 50);
    QCOMPARE(grid->columnCount(), 5);
    QVERIFY(grid->horizontalHeader()->isHidden());
    QVERIFY(grid->verticalHeader()->isHidden());
    QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    for (int r = 0; r < 50; ++r) {
      for (int c = 0; c < 5; ++c) QCOMPARE(grid->TextMatrix(r, c), QString());
    }
  }
}

// The expected menus are written as a table and compared position by position, so a changed order
// fails as well as a changed name, caption or shortcut. An empty QKeySequence demands that the
// entry has no shortcut.
void Form1LayoutTest::menusAndShortcuts() {
  const QList<QAction*> bar = form_->menuBar()->actions();
  QCOMPARE(bar.size(), 3);
  struct Item {
    const char* name;
    const char* caption;
    QKeySequence shortcut;
  };
  const struct {
    const char* name;
    const char* caption;
    std::vector<Item> items;
  } menus[] = {
      {"file",
       "ファイル",
       {{"open", "開く", QKeySequence(Qt::CTRL | Qt::Key_O)},
        {"n_save", "名前をつけて保存", QKeySequence(Qt::CTRL | Qt::Key_S)},
        {"exit", "終了", QKeySequence()}}},
      {"tools",
       "ツール",
       {{"graph", "グラフ", QKeySequence()},
        {"sheet_interval", "表計算に収まる間隔", QKeySequence()},
        {"double_means", "倍精度で平均", QKeySequence()},
        {"separator", "区切り文字", QKeySequence()}}},
      {"help",
       "ヘルプ",
       {{"helpm", "ヘルプ", QKeySequence(Qt::Key_F1)}, {"verinfo", "バージョン情報", QKeySequence()}}},
  };
  for (int m = 0; m < 3; ++m) {
    QMenu* menu = bar[m]->menu();
    QVERIFY(menu);
    QCOMPARE(menu->objectName(), QString::fromLatin1(menus[m].name));
    QCOMPARE(menu->title(), QString::fromUtf8(menus[m].caption));
    const QList<QAction*> actions = menu->actions();
    // The sizes must agree before the loop below indexes both lists with the same counter.
    QCOMPARE(actions.size(), qsizetype(menus[m].items.size()));  // and so no separators
    for (std::size_t i = 0; i < menus[m].items.size(); ++i) {
      QAction* a = actions[qsizetype(i)];
      QCOMPARE(a->objectName(), QString::fromLatin1(menus[m].items[i].name));
      QCOMPARE(a->text(), QString::fromUtf8(menus[m].items[i].caption));
      QCOMPARE(a->shortcut(), menus[m].items[i].shortcut);
      // With this context a shortcut works wherever the focus is in the window, without the menu
      // being open.
      QCOMPARE(a->shortcutContext(), Qt::WindowShortcut);
    }
  }
  // 倍精度で平均 is a choice, off until it is checked.
  auto* doubleMeans = form_->findChild<QAction*>(QStringLiteral("double_means"));
  QVERIFY(doubleMeans);
  QVERIFY(doubleMeans->isCheckable());
  QVERIFY(!doubleMeans->isChecked());
  // 区切り文字: checkable entries, one of them checked, 自動 at first.
  QMenu* separators = form_->findChild<QMenu*>("separator");
  QVERIFY(separators);
  const char* const entries[][2] = {{"separator_auto", "自動"},
                                    {"separator_comma", "カンマ"},
                                    {"separator_tab", "タブ"},
                                    {"separator_semicolon", "セミコロン"}};
  const QList<QAction*> actions = separators->actions();
  QCOMPARE(actions.size(), qsizetype(std::size(entries)));
  for (std::size_t i = 0; i < std::size(entries); ++i) {
    QAction* a = actions[qsizetype(i)];
    QCOMPARE(a->objectName(), QString::fromLatin1(entries[i][0]));
    QCOMPARE(a->text(), QString::fromUtf8(entries[i][1]));
    QVERIFY(a->isCheckable());
    QCOMPARE(a->isChecked(), i == 0);
    // The exclusive action group unchecks the old entry when another is chosen; checkable entries
    // alone would allow several check marks at once.
    QVERIFY(a->actionGroup() && a->actionGroup()->isExclusive());
  }
}

// Qt marks an access key with "&" in a caption, so a caption without that character has none.
// Default and auto-default are tested apart because an auto-default button can become the default
// one when it gets the focus.
void Form1LayoutTest::noButtonIsDefaultAndNoCaptionHasAnAccessKey() {
  for (auto* button : form_->findChildren<QPushButton*>()) {
    QVERIFY2(!button->isDefault() && !button->autoDefault(), qPrintable(button->objectName()));
  }
  for (auto* button : form_->findChildren<QAbstractButton*>()) QVERIFY(!button->text().contains(u'&'));
  for (auto* action : form_->findChildren<QAction*>()) QVERIFY(!action->text().contains(u'&'));
  for (auto* menu : form_->findChildren<QMenu*>()) QVERIFY(!menu->title().contains(u'&'));
}

void Form1LayoutTest::optionButtonsFormOneExclusiveGroup() {
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  auto* option1 = Child<QRadioButton>("Option1");
  auto* option2 = Child<QRadioButton>("Option2");
  QTest::mouseClick(option2, Qt::LeftButton);
  QVERIFY(option2->isChecked() && !option1->isChecked());
  QTest::mouseClick(option2, Qt::LeftButton);  // the selected one again: no change
  QVERIFY(option2->isChecked() && !option1->isChecked());
  QTest::mouseClick(option1, Qt::LeftButton);
  QVERIFY(option1->isChecked() && !option2->isChecked());
}

void Form1LayoutTest::focusStartsOnCommand1AndFollowsTheDesignOrder() {
  form_->show();
  // Focus belongs to the active window, so this test waits for activation and not just for
  // exposure, as most of the others do.
  QVERIFY(QTest::qWaitForWindowActive(form_.get()));
  QCOMPARE(QApplication::focusWidget(), Child("Command1"));

  // Each Tab goes to whichever widget has the focus at that moment, and the name of the widget
  // that receives it is recorded. The walk goes on from where the last one ended, so the caller
  // sets the starting point.
  const auto tabs = [this](int count) {
    QStringList seen;
    for (int i = 0; i < count; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      seen << QApplication::focusWidget()->objectName();
    }
    return seen;
  };
  // The option group is one stop: the selected button. Each control added
  // to the design follows the one it belongs to; the design's own keep
  // their order.
  QCOMPARE(tabs(11), QStringList({"Option1", "Text1", "KeepTextCheck", "Command2", "Command3", "GraphButton",
                                  "MSFlexGrid1", "MSFlexGrid2", "KeepLinesBox", "KeepLinesAuto", "Command1"}));
  QTest::mouseClick(Child("Option2"), Qt::LeftButton);
  // The click moved the focus to the option button, so it is put back to start the walk from the
  // same place as before.
  Child("Command1")->setFocus();
  QCOMPARE(tabs(2), QStringList({"Option2", "Text1"}));
  QTest::mouseClick(Child("Option3"), Qt::LeftButton);
  Child("Command1")->setFocus();
  QCOMPARE(tabs(2), QStringList({"Option3", "Text1"}));
}

void Form1LayoutTest::focusMarkIsDrawnOnCommand1FromTheStart() {
  form_->show();
  QVERIFY(QTest::qWaitForWindowActive(form_.get()));
  auto* command1 = Child<QPushButton>("Command1");
  QCOMPARE(QApplication::focusWidget(), command1);
  // Some styles draw the focus mark only after the keyboard has been used, so this picture has to
  // be taken before the first key is sent.
  const QImage atStart = command1->grab().toImage();
  QTest::keyClick(command1, Qt::Key_Tab);
  const QImage unfocused = command1->grab().toImage();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  QCOMPARE(QApplication::focusWidget(), command1);
  // As drawn once the keyboard has moved the focus back to it.
  QCOMPARE(atStart, command1->grab().toImage());
  // Without this check the equal pictures above would also come from a button that draws no focus
  // mark at all.
  QVERIFY(atStart != unfocused);
}

void Form1LayoutTest::everyControlHasANameForScreenReaders() {
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  // The plot window is opened through its button, so that its controls are covered by the same
  // loop as those of the main window.
  Child<QPushButton>("GraphButton")->click();
  PlotWindow* graph = form_->GraphWindow();
  QVERIFY(graph);
  QVERIFY(QTest::qWaitForWindowExposed(graph));

  // The controls without a caption have the names of their labels.
  QCOMPARE(AccessibleName(Child("Text1")), QStringLiteral("間引き間隔"));
  QCOMPARE(AccessibleName(Child("MSFlexGrid1")), QStringLiteral("CSVファイルプレビュー"));
  QCOMPARE(AccessibleName(Child("MSFlexGrid2")), QStringLiteral("結果プレビュー"));
  QCOMPARE(AccessibleName(Child("Option1")), QStringLiteral("単純間引き"));
  QCOMPARE(AccessibleName(Child("Command3")), QStringLiteral("Help"));
  QCOMPARE(AccessibleName(graph->findChild<QWidget*>("PlotArea")), QStringLiteral("グラフ"));
  // And every control that takes the focus, or groups others, has a name.
  int named = 0;
  // The casts give both list elements the same type, which the braced list needs in order to be
  // deduced.
  for (QWidget* window : {static_cast<QWidget*>(form_.get()), static_cast<QWidget*>(graph)}) {
    for (QWidget* w : window->findChildren<QWidget*>()) {
      const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                           qobject_cast<QAbstractItemView*>(w) || qobject_cast<QComboBox*>(w) ||
                           qobject_cast<QGroupBox*>(w) || qobject_cast<PlotWidget*>(w);
      // Hidden widgets are passed over, which leaves out inner parts that exist but are not on the
      // screen.
      if (!control || !w->isVisible()) continue;
      // A name of nothing but spaces counts as no name, hence trimmed(). The message gives object
      // name and class, since a widget without a name may have no object name either.
      QVERIFY2(!AccessibleName(w).trimmed().isEmpty(),
               qPrintable(QStringLiteral("%1 (%2) has no name").arg(w->objectName(), w->metaObject()->className())));
      ++named;
    }
  }
  QVERIFY(named >= 20);  // the loop did meet the window's controls
}

// This window is built on its own, without Form1's services, and has no parent. Its control names
// repeat some of the main window's, Label1 and Command1 among them, so the lookups go through the
// window itself and not through Child().
void Form1LayoutTest::errorWindowLayout() {
  PlsValue window;
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QCOMPARE(window.objectName(), QStringLiteral("pls_value"));
  QCOMPARE(window.windowTitle(), QStringLiteral("エラー"));
  QCOMPARE(window.size(), QSize(276, 79));
  QVERIFY(window.minimumSize() != window.maximumSize());  // sizable
  QVERIFY(window.parentWidget() == nullptr);
  QVERIFY(window.windowIcon().availableSizes().contains(QSize(32, 32)));

  auto* picture = window.findChild<QLabel*>("Picture1");
  QVERIFY(picture);
  QCOMPARE(picture->geometry(), Px(240, 240, 615, 615));
  QCOMPARE(picture->palette().color(QPalette::Window), QColor(192, 192, 192));
  QCOMPARE(picture->pixmap().size(), QSize(32, 32));

  auto* message = window.findChild<QLabel*>("Label1");
  QVERIFY(message);
  QCOMPARE(message->geometry(), Px(1080, 240, 2655, 375));
  // The text starts with an ideographic space, written as an escape because it would be easy to
  // overlook in the source.
  QCOMPARE(message->text(), QStringLiteral("\u3000間引き間隔は、2以上の整数を指定してください。"));
  QVERIFY(message->wordWrap());
  QCOMPARE(message->font().pointSizeF(), 9.75);
  QVERIFY(IsJapaneseFace(QFontInfo(message->font()).family()));

  auto* close = window.findChild<QPushButton*>("Command1");
  QVERIFY(close);
  QCOMPARE(close->geometry(), Px(2760, 720, 1335, 375));
  QCOMPARE(close->text(), QStringLiteral("確認"));
  QVERIFY(!close->isDefault() && !close->autoDefault());
  // The rectangles above are measured from the parent, so they describe places in the window only
  // if the controls are its direct children.
  for (QWidget* child :
       {static_cast<QWidget*>(picture), static_cast<QWidget*>(message), static_cast<QWidget*>(close)}) {
    QCOMPARE(child->parentWidget(), &window);
  }
}

// Supplies main() with a QApplication and runs the class. Because a class with Q_OBJECT is defined
// in a .cpp file, its generated moc code has to be included after it.
QTEST_MAIN(Form1LayoutTest)
#include "Form1LayoutTest.moc"
