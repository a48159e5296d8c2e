// The main window's construction and its command handlers. A handler reads
// the controls, calls the core, reports through the services and fills the
// labels and grids; decisions about the data are the core's. A command that
// fails shows why and leaves the document, labels and previews as they were.
#include "Form1.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <cerrno>
#include <new>
#include <string>
#include <string_view>

#include "CommandLine.h"
#include "CommonDialog.h"
#include "Controls.h"
#include "Desktop.h"
#include "ErrorReasons.h"
#include "FileIO.h"
#include "FlexGrid.h"
#include "Frame.h"
#include "Help.h"
#include "Icons.h"
#include "IntervalBox.h"
#include "KeptLines.h"
#include "Labels.h"
#include "LineEnds.h"
#include "Module2.h"
#include "OutputNames.h"
#include "Pipeline.h"
#include "PlsValue.h"
#include "QtServices.h"
#include "SheetFit.h"
#include "StatusTexts.h"
#include "Threads.h"
#include "WorkFeedback.h"

namespace zerbilo::ui {

namespace {

// The fields of the table's kept line `i`, as the reader splits a record.
std::vector<std::string> KeptLineFields(const CellTable& table, std::size_t i) {
  const std::string_view separator = table.Records() ? table.Records()->syn.record : kCrLf;
  return FieldsOfRecord(table.keptLines[i], separator, table.form.field);
}

const QString kFileFilter = QStringLiteral(
    "CSV File (*.csv)|*.csv|Compressed CSV (*.csv.gz;*.csv.zst)|*.csv.gz;*.csv.zst|Text (*.txt)|*.txt|All Files "
    "(*.*)|*.*");

// The mode's word in a proposed file name: its label without 間引き
// (平均 of 平均間引き).
QString ModeWord(ThinMode mode) {
  const std::string_view label = NameOf(mode).label;
  QString word = QString::fromUtf8(label.data(), qsizetype(label.size()));
  word.remove(QStringLiteral("間引き"));
  return word;
}

QString BoundLabel(const std::optional<std::int32_t>& bound) { return QString::fromStdString(BoundText(bound)); }

QString ReasonOf(int error, Status status) { return FailureReason(error, status); }

template <class W>
W* WithText(W* w, const ControlLayout& c) {
  w->setText(StartText(c));
  return Laid(w, c);
}

template <class L = QLabel>
L* MakeLabel(QWidget* parent, const ControlLayout& c) {
  auto* label = WithText(new L(parent), c);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

Frame* MakeFrame(QWidget* parent, const ControlLayout& c) {
  auto* frame = Laid(new Frame(StartText(c), parent), c);
  frame->setFocusPolicy(Qt::NoFocus);
  return frame;
}

QPushButton* MakeButton(QWidget* parent, const ControlLayout& c) {
  auto* button = WithText(new QPushButton(parent), c);
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

// The local files a drag brings, in its order.
QStringList DroppedFiles(const QMimeData* data) {
  QStringList files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) files << url.toLocalFile();
  }
  return files;
}

// Whether `thinning` made means in 64-bit floats.
bool WideMeans(const Thinning& thinning) {
  return thinning.mode == ThinMode::Average && thinning.precision == Precision::Double;
}

// How the graph draws a result of `thinning`, and the result's name in its
// legend.
std::pair<ResultStyle, QString> GraphLookOf(const Thinning& thinning) {
  switch (thinning.mode) {
    case ThinMode::Simple: return {ResultStyle::Points, StartText(form1::kOption1)};
    case ThinMode::Average:
      return {ResultStyle::Line,
              StartText(form1::kOption2) + (WideMeans(thinning) ? QStringLiteral("（倍精度）") : QString())};
    case ThinMode::MinMax: return {ResultStyle::Band, StartText(form1::kOption3)};
  }
  return {ResultStyle::Line, QString()};
}

}  // namespace

Form1::Form1(Form1Services services, QWidget* parent) : QMainWindow(parent), services_(std::move(services)) {
  if (!services_.filePicker) services_.filePicker = std::make_unique<QtFilePicker>();
  if (!services_.imagePicker) services_.imagePicker = std::make_unique<QtFilePicker>();
  if (!services_.messages) services_.messages = std::make_unique<QtMessageBox>();
  if (!services_.helpViewer) services_.helpViewer = std::make_unique<QtHelpViewer>();
  if (!services_.endProgram) services_.endProgram = [] { QCoreApplication::exit(0); };
  if (services_.exeDir.isEmpty()) services_.exeDir = QCoreApplication::applicationDirPath();

  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(kAppTitle);
  setWindowIcon(MainIcon());
  setFont(FontFor(FontRole::Ui9));
  QToolTip::setFont(font());  // the whole status text and cell texts, in the window's own font
  // The layout is fixed: no maximize button that would do nothing.
  setWindowFlag(Qt::WindowMaximizeButtonHint, false);
  setAcceptDrops(true);  // a file dropped on the window is opened
  commonDialog2_ = new CommonDialog(std::move(services_.filePicker), this);

  BuildControls();
  CreateActions();
  BuildMenus();
  SetFocusOrder();
  NameForScreenReaders();
  ConnectCommands();
  StartUp();
}

Form1::~Form1() { delete plsValue_.data(); }

void Form1::BuildControls() {
  using namespace form1;
  client_ = new QWidget(this);
  client_->setObjectName(QStringLiteral("Form1Client"));
  client_->setFixedSize(ToPixels(kClient, logicalDpiX(), logicalDpiY()).size());
  setCentralWidget(client_);
  // The menu bar and the client area make the window; the user cannot resize it.
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  // Created in stacking order: Option1, Option2 and Text1 lie in front of Frame1.
  frame2_ = MakeFrame(client_, kFrame2);
  MakeLabel(frame2_, kLabel4);
  label5_ = MakeLabel<PathLabel>(frame2_, kLabel5);
  const QLabel* label6 = MakeLabel(frame2_, kLabel6);
  label5_->KeepAbove(label6->y());  // the path's box reaches into the size line
  label7_ = MakeLabel<NumberLabel>(frame2_, kLabel7);
  const QLabel* label9 = MakeLabel(frame2_, kLabel9);
  label8_ = MakeLabel<NumberLabel>(frame2_, kLabel8);
  // A number wider than its label grows into the free room of the size line:
  // the column count up to "×", the row count up to the frame's border.
  label7_->GrowUpTo(label9->x());
  label8_->GrowUpTo(frame2_->BorderRight());

  MakeLabel(client_, kLabel1);
  msFlexGrid1_ = Laid(new FlexGrid(client_), kMSFlexGrid1);

  frame1_ = MakeFrame(client_, kFrame1);
  MakeLabel(frame1_, kLabel2);
  option1_ = WithText(new QRadioButton(client_), kOption1);
  option2_ = WithText(new QRadioButton(client_), kOption2);
  option3_ = WithText(new QRadioButton(client_), kOption3);
  option1_->setChecked(true);  // one exclusive group: all three share the client area
  text1_ = Laid(new QLineEdit(client_), kText1);
  text1_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  MakeRoomForDigits(text1_, int(QString::number(kMaxInterval).size()));
  text1_->setAcceptDrops(false);  // a file dropped on it opens, as anywhere in the window
  command1_ = MakeButton(client_, kCommand1);
  keepText_ = WithText(new QCheckBox(client_), kKeepTextCheck);

  frame3_ = MakeFrame(client_, kFrame3);
  MakeLabel(frame3_, kLabel12);
  label10_ = MakeLabel<NumberLabel>(frame3_, kLabel10);
  const QLabel* label13 = MakeLabel(frame3_, kLabel13);
  label11_ = MakeLabel<NumberLabel>(frame3_, kLabel11);
  label10_->GrowUpTo(label13->x());
  label11_->GrowUpTo(frame3_->BorderRight());

  MakeLabel(client_, kKeepLinesLabel);
  keepLinesBox_ = Laid(new QSpinBox(client_), kKeepLinesBox);
  keepLinesBox_->setRange(0, 999999);
  keepLinesBox_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  keepLinesAuto_ = MakeButton(client_, kKeepLinesAuto);

  MakeLabel(client_, kLabel3);
  msFlexGrid2_ = Laid(new FlexGrid(client_), kMSFlexGrid2);
  notice_ = MakeLabel(client_, kNotice);
  notice_->setWordWrap(true);
  notice_->setFrameStyle(QFrame::Box | QFrame::Plain);
  notice_->setMargin(3);
  notice_->setAutoFillBackground(true);
  {
    // Dark text on a pale amber, as a warning is drawn (contrast about 12:1).
    QPalette palette = notice_->palette();
    palette.setColor(QPalette::Window, QColor(0xFF, 0xF4, 0xCE));
    palette.setColor(QPalette::WindowText, QColor(0x3D, 0x2E, 0x00));
    notice_->setPalette(palette);
  }
  notice_->hide();
  graphButton_ = MakeButton(client_, kGraphButton);
  command3_ = MakeButton(client_, kCommand3);
  command2_ = MakeButton(client_, kCommand2);

  statusBar1_ = Laid(new QStatusBar(client_), kStatusBar1);
  statusBar1_->setSizeGripEnabled(false);
  statusText_ = new StatusLine(statusBar1_);  // one panel across the bar, empty at start
  statusText_->setObjectName(QStringLiteral("StatusBar1Panel"));
  statusText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  statusText_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  statusText_->setTextFormat(Qt::PlainText);
  statusBar1_->addWidget(statusText_, 1);
  progress_ = new QProgressBar(statusBar1_);
  progress_->setObjectName(QStringLiteral("StatusBar1Progress"));
  progress_->setRange(0, 100);
  progress_->setMaximumWidth(200);
  progress_->setFocusPolicy(Qt::NoFocus);
  statusBar1_->addPermanentWidget(progress_);
  progress_->hide();
  stopButton_ = new QPushButton(QStringLiteral("中止"), statusBar1_);
  stopButton_->setObjectName(QStringLiteral("StopButton"));
  stopButton_->setAutoDefault(false);
  stopButton_->setFocusPolicy(Qt::NoFocus);
  statusBar1_->addPermanentWidget(stopButton_);
  stopButton_->hide();
  work_ = new LongWork(progress_, stopButton_, this);
  work_->OnHeldInput([this] { Say(WaitingStatus(runningStatus_)); });
  keepLinesPause_ = new QTimer(this);
  keepLinesPause_->setSingleShot(true);
  keepLinesPause_->setInterval(300);
}

void Form1::CreateActions() {
  const auto make = [this](const char* name, const QString& caption, const QKeySequence& shortcut = {}) {
    auto* action = new QAction(caption, this);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(shortcut);
    action->setShortcutContext(Qt::WindowShortcut);  // wherever the focus is in this window
    addAction(action);
    return action;
  };
  open_ = make("open", QStringLiteral("開く"), QKeySequence(Qt::CTRL | Qt::Key_O));
  nSave_ = make("n_save", QStringLiteral("名前をつけて保存"), QKeySequence(Qt::CTRL | Qt::Key_S));
  exit_ = make("exit", QStringLiteral("終了"));
  helpm_ = make("helpm", QStringLiteral("ヘルプ"), QKeySequence(Qt::Key_F1));
  verinfo_ = make("verinfo", QStringLiteral("バージョン情報"));
  graph_ = make("graph", StartText(form1::kGraphButton));
  sheetInterval_ = make("sheet_interval", QStringLiteral("表計算に収まる間隔"));
  doubleMeans_ = make("double_means", QStringLiteral("倍精度で平均"));
  doubleMeans_->setCheckable(true);  // off: the 32-bit means
  auto* separatorGroup = new QActionGroup(this);
  separatorGroup->setExclusive(true);
  const auto separator = [&](const QString& name, const QString& caption) {
    QAction* action = make(name.toLatin1().constData(), caption);
    action->setCheckable(true);
    separatorGroup->addAction(action);
    separators_.push_back(action);
  };
  separator(QStringLiteral("separator_auto"), QStringLiteral("自動"));
  for (const SeparatorName& s : kSeparators) {
    separator(QStringLiteral("separator_") + QString::fromLatin1(s.name.data(), qsizetype(s.name.size())),
              QString::fromUtf8(s.label.data(), qsizetype(s.label.size())));
  }
  separators_.front()->setChecked(true);
}

void Form1::BuildMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("ファイル"));
  file->setObjectName(QStringLiteral("file"));
  file->addActions({open_, nSave_, exit_});
  QMenu* tools = menuBar()->addMenu(QStringLiteral("ツール"));
  tools->setObjectName(QStringLiteral("tools"));
  tools->addActions({graph_, sheetInterval_, doubleMeans_});
  QMenu* separators = tools->addMenu(QStringLiteral("区切り文字"));
  separators->setObjectName(QStringLiteral("separator"));
  separators->menuAction()->setObjectName(QStringLiteral("separator"));
  for (QAction* action : separators_) separators->addAction(action);
  QMenu* help = menuBar()->addMenu(QStringLiteral("ヘルプ"));
  help->setObjectName(QStringLiteral("help"));
  help->addActions({helpm_, verinfo_});
}

void Form1::SetFocusOrder() {
  // The design's order, each control added since next to the one it
  // belongs to: the kept lines' count after the file's information (which
  // takes no focus), the third mode after the other two, the text columns'
  // choice after the interval, the graph after Help.
  QWidget* const order[] = {keepLinesBox_, keepLinesAuto_, command1_, option1_,     option2_,     option3_,    text1_,
                            keepText_,     command2_,      command3_, graphButton_, msFlexGrid1_, msFlexGrid2_};
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
  command1_->setFocus();
}

void Form1::NameForScreenReaders() {
  // Buttons, option buttons and frames are named by their captions; the
  // controls without one get the name of the label or title beside them.
  text1_->setAccessibleName(StartText(form1::kLabel2));
  keepLinesBox_->setAccessibleName(StartText(form1::kKeepLinesLabel));
  if (auto* line = keepLinesBox_->findChild<QLineEdit*>()) line->setAccessibleName(StartText(form1::kKeepLinesLabel));
  keepLinesAuto_->setAccessibleDescription(QStringLiteral("データの上にある行の数を見つけて見出し行数に入れます"));
  stopButton_->setAccessibleDescription(QStringLiteral("実行中の操作を中止します（Esc）"));
  msFlexGrid1_->setAccessibleName(StartText(form1::kLabel1));
  msFlexGrid2_->setAccessibleName(StartText(form1::kLabel3));
  graphButton_->setAccessibleDescription(QStringLiteral("元データと間引き後の結果をグラフで表示します"));
}

void Form1::ConnectCommands() {
  const auto bind = [this](auto* sender, auto signal, void (Form1::*command)()) {
    connect(sender, signal, this, [this, command] { Run([this, command] { (this->*command)(); }); });
  };
  bind(open_, &QAction::triggered, &Form1::OpenCommand);
  bind(nSave_, &QAction::triggered, &Form1::SaveAsCommand);
  bind(exit_, &QAction::triggered, &Form1::ExitCommand);
  bind(helpm_, &QAction::triggered, &Form1::HelpCommand);
  bind(verinfo_, &QAction::triggered, &Form1::VersionBox);
  bind(command1_, &QPushButton::clicked, &Form1::ThinCommand);
  bind(command2_, &QPushButton::clicked, &Form1::ExitCommand);
  bind(command3_, &QPushButton::clicked, &Form1::HelpCommand);
  bind(graph_, &QAction::triggered, &Form1::GraphCommand);
  bind(graphButton_, &QPushButton::clicked, &Form1::GraphCommand);
  bind(sheetInterval_, &QAction::triggered, &Form1::SheetIntervalCommand);
  bind(keepLinesAuto_, &QPushButton::clicked, &Form1::KeepLinesAuto);
  bind(keepLinesPause_, &QTimer::timeout, &Form1::KeepLinesChanged);
  for (QAction* action : separators_) bind(action, &QAction::triggered, &Form1::SeparatorChanged);
  connect(keepLinesBox_, &QSpinBox::valueChanged, keepLinesPause_, qOverload<>(&QTimer::start));
  // The option buttons and the check box need no handler: the group keeps
  // exactly one selected, and the Thin command reads them when it runs.
}

void Form1::closeEvent(QCloseEvent* event) {
  // Closed while a command works: the work stops first, the window stays.
  if (work_->Running()) {
    work_->Stop();
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

void Form1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The style draws the focus mark only once the keyboard has moved the
  // focus, and showing a window forgets that; the window opens with the mark
  // on Command1, as after a Tab.
  setAttribute(Qt::WA_KeyboardFocusChange);
}

void Form1::StartUp() { helpFileName_ = FindHelpFile(services_.exeDir); }

void Form1::Run(const std::function<void()>& command) {
  try {
    command();
  } catch (const std::bad_alloc&) {
    ShowMessage(QStringLiteral("メモリが足りないため、操作を続けられませんでした。"));
  }
}

void Form1::ShowMessage(const QString& text) { services_.messages->Show(this, text); }

void Form1::FillPreview(FlexGrid* grid, const CellTable& table, TextEncoding encoding) {
  CellDecoder decoder(encoding);
  // The kept lines first, split into their fields as the reader would.
  const int kept = int(std::min<std::size_t>(table.keptLines.size(), FlexGrid::kRows));
  for (int i = 0; i < kept; ++i) {
    const std::vector<std::string> fields = KeptLineFields(table, std::size_t(i));
    for (int j = 0; j < FlexGrid::kCols && j < int(fields.size()); ++j) {
      grid->SetRow(i);
      grid->SetCol(j);
      grid->SetText(decoder.Decode(fields[std::size_t(j)]));
      grid->SetMuted(true);
    }
  }
  // Then grid cell (kept + i - 1, j - 1) shows table cell (column j, row i);
  // cells outside the table stay empty.
  for (int i = 1; i <= FlexGrid::kRows - kept; ++i) {
    for (int j = 1; j <= FlexGrid::kCols; ++j) {
      grid->SetRow(kept + i - 1);
      grid->SetCol(j - 1);
      CellValue cell;
      if (ok(table.ReadCell(j, i, cell))) grid->SetText(decoder.PreviewText(table, cell));
    }
  }
}

void Form1::OpenCommand() {
  if (work_->Running()) {  // a shortcut that reached the window meanwhile
    Say(WaitingStatus(runningStatus_));
    return;
  }
  repaint();
  commonDialog2_->SetFilter(kFileFilter);
  if (!commonDialog2_->ShowOpen()) return;  // a cancel changes nothing
  ReadSourceFile(commonDialog2_->FileName());
}

void Form1::OpenFile(const QString& path) {
  if (work_->Running()) {
    Say(WaitingStatus(runningStatus_));
    return;
  }
  commonDialog2_->SetFileName(path);
  Run([this, path] { ReadSourceFile(path); });
}

void Form1::dragEnterEvent(QDragEnterEvent* event) {
  if (!DroppedFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void Form1::dropEvent(QDropEvent* event) {
  const QStringList paths = DroppedFiles(event->mimeData());
  if (paths.isEmpty()) return;
  event->acceptProposedAction();
  // Opened once the drop has ended, so that the program the file came from
  // is not kept waiting by a message about it. Only the first: the window
  // holds one file.
  const QString path = paths.front();
  const int others = int(paths.size()) - 1;
  QMetaObject::invokeMethod(
      this,
      [this, path, others] {
        OpenFile(path);
        if (others > 0) Say(statusText_->Whole() + QLatin1Char(' ') + OthersNotOpened(others));
      },
      Qt::QueuedConnection);
}

void Form1::ReadSourceFile(const QString& path) {
  msFlexGrid1_->Refresh();
  BusyPointer busy;
  busy.On();

  // Every file starts without kept lines: a count is the file's own, and
  // 自動 or the box gives the new one its count.
  const int keptBefore = keepLinesBox_->value();
  {
    const QSignalBlocker quiet(keepLinesBox_);
    keepLinesBox_->setValue(0);
  }
  keepLinesPause_->stop();
  CellTable fresh;
  LoadOutcome outcome;
  TextFacts facts;
  // The file open now may be read again: its bytes, when unchanged, are
  // shared rather than held twice.
  std::shared_ptr<const ByteBuffer> held = doc_.SourceTable.Stores().source;
  RunWork(ReadingStatus(path), [&](const ProgressFn& progress, const StopFlag* stop) {
    LoadOptions options = SourceOptions(facts, progress, stop);
    options.held = held;
    outcome = LoadTable(NativePath(path), fresh, options);
  });
  // Not held here once the table is replaced: a result may then take over
  // the old bytes in place.
  held.reset();
  if (!outcome.ok()) {
    // The file open before stays, and so does its count.
    const QSignalBlocker quiet(keepLinesBox_);
    keepLinesBox_->setValue(keptBefore);
  }
  if (!outcome.ok()) {
    busy.Off();
    if (outcome.error == 0 && outcome.status == Status::Stopped) {
      Say(StoppedStatus());
    } else if (outcome.error == 0 && outcome.status == Status::NoRecord) {
      ShowMessage(QStringLiteral("ファイルにデータがありません。\n%1").arg(path));
    } else if (outcome.error == 0 && outcome.status == Status::NotText) {
      ShowMessage(QStringLiteral("ファイルを開けませんでした。\n%1\n%2").arg(path, NotTextReason(outcome.looks)));
    } else if (outcome.error == ENOMEM || outcome.error == EFBIG || outcome.status == Status::OutOfMemory ||
               outcome.status == Status::TooLarge) {
      ShowMessage(QStringLiteral("ファイルが大きすぎて、メモリに入りきりません。\n%1\n%2\n"
                                 "このようなファイルは、コマンドラインの zerbilo-thin で間引けます"
                                 "（例: zerbilo-thin -n 10 -o 結果.csv ファイル.csv）。")
                      .arg(path, ReasonOf(outcome.error, outcome.status)));
    } else {
      ShowMessage(
          QStringLiteral("ファイルを開けませんでした。\n%1\n%2").arg(path, ReasonOf(outcome.error, outcome.status)));
    }
    return;
  }
  foundKeptLines_ =
      RecordsAboveData(*fresh.Stores().source, ReadMarkOf(fresh.form, LocaleDecimalMark()), fresh.form.field);
  lastThin_.reset();  // the result, if any, is an earlier file's
  sourcePath_ = path;
  label5_->SetPath(path);
  ShowSource(std::move(fresh), facts);
  msFlexGrid2_->Refresh();
}

void Form1::ShowSource(CellTable&& fresh, const TextFacts& facts) {
  // A result of the file before keeps its own texts, so that file's bytes go.
  static_cast<void>(ReplaceSource(doc_, std::move(fresh)));
  sourceEncoding_ = facts.utf8 ? TextEncoding::Utf8 : TextEncoding::ShiftJis;
  RefreshGraph(true);
  doc_.SourceColumnUpper = doc_.SourceTable.ColumnUpper();
  doc_.SourceRowUpper = doc_.SourceTable.RowUpper();
  label7_->SetNumber(BoundLabel(doc_.SourceColumnUpper));
  label8_->SetNumber(BoundLabel(doc_.SourceRowUpper));
  msFlexGrid1_->ClearTexts();
  FillPreview(msFlexGrid1_, doc_.SourceTable, sourceEncoding_);
  msFlexGrid1_->Refresh();
  sourceFacts_ = facts;
  Say(SourceStatus(facts, foundKeptLines_));
  UpdateNotice();
}

std::uint32_t Form1::KeepLines() const { return std::uint32_t(keepLinesBox_->value()); }

LoadOptions Form1::SourceOptions(TextFacts& facts, const ProgressFn& progress, const StopFlag* stop) const {
  LoadOptions options;
  options.limits.threads = threads_;
  options.limits.stop = stop;
  options.keepLines = KeepLines();
  options.thinning.decimalMark = LocaleDecimalMark();
  options.thinning.fieldAuto = separators_.front()->isChecked();
  for (std::size_t i = 1; i < separators_.size(); ++i) {
    if (separators_[i]->isChecked()) options.thinning.field = kSeparators[i - 1].field;
  }
  options.facts = &facts;
  // The held text splits again as the file it came from (an Open finds it).
  options.utf16 = doc_.SourceTable.utf16;
  options.progress = progress;
  return options;
}

void Form1::Say(const QString& text) { statusText_->SetLine(text); }

void Form1::RunWork(const QString& status, const std::function<void(const ProgressFn&, const StopFlag*)>& work) {
  const QString before = statusText_->Whole();
  runningStatus_ = status;
  Say(status);
  statusText_->repaint();
  try {
    work_->Run(work);
  } catch (...) {
    runningStatus_.clear();
    Say(before);
    throw;
  }
  runningStatus_.clear();
  Say(before);  // until the command says what it did
}

void Form1::UpdateNotice() {
  QStringList parts;
  if (doc_.SourceTable.IsSized()) {
    const QString source = SourceNotice(sourceFacts_, foundKeptLines_);
    if (!source.isEmpty()) parts << source;
  }
  if (lastThin_) {
    const QString result = ResultNotice(zeroedColumns_);
    if (!result.isEmpty()) parts << result;
  }
  notice_->setText(parts.join(QStringLiteral("\n")));
  notice_->setToolTip(notice_->text());
  // The whole text in the box, which is as high as the text needs up to
  // its design height; a smaller font for a text that needs more.
  const int most = ToPixels(form1::kNotice.rect, logicalDpiX(), logicalDpiY()).height();
  QFont shown = font();
  notice_->setFont(shown);
  for (qreal points = shown.pointSizeF() - 0.25; points >= 5 && notice_->heightForWidth(notice_->width()) > most;
       points -= 0.25) {
    shown.setPointSizeF(points);
    notice_->setFont(shown);
  }
  notice_->resize(notice_->width(), std::min(most, notice_->heightForWidth(notice_->width())));
  notice_->setVisible(!parts.isEmpty());
}

bool Form1::IsSourceFile(const QString& path) const {
  const std::string target = NativePath(path);
  if (!sourcePath_.isEmpty() && SameFile(NativePath(sourcePath_), target)) return true;
  return resultMade_ && !resultMade_->sourcePath.isEmpty() && SameFile(NativePath(resultMade_->sourcePath), target);
}

QString Form1::ProposedSaveName() const {
  const QString from = resultMade_ ? resultMade_->sourcePath : sourcePath_;
  const QFileInfo info(from);
  const QString stem = QFile::decodeName(QByteArray::fromStdString(ResultStem(NativePath(info.fileName()))));
  QString name = stem;
  if (resultMade_) name += QStringLiteral("_%1%2").arg(ModeWord(resultMade_->mode)).arg(resultMade_->interval);
  return info.dir().filePath(name + QStringLiteral(".csv"));
}

void Form1::KeepLinesAuto() {
  if (!doc_.SourceTable.IsSized()) {
    ShowMessage(QStringLiteral("先にファイルを開いてください。"));
    return;
  }
  keepLinesBox_->setValue(int(foundKeptLines_));
  keepLinesPause_->stop();
  KeepLinesChanged();
}

void Form1::KeepLinesChanged() {
  keepLinesPause_->stop();
  const std::shared_ptr<const ByteBuffer> bytes = doc_.SourceTable.Stores().source;
  if (!bytes) return;  // nothing opened yet: the count applies to the next Open
  if (doc_.SourceTable.keptLines.size() == KeepLines()) return;
  SplitAgain(QStringLiteral("見出し行数を変えられませんでした。"));
}

void Form1::SeparatorChanged() {
  if (!doc_.SourceTable.Stores().source) return;  // nothing opened yet: it applies to the next Open
  SplitAgain(QStringLiteral("区切り文字を変えられませんでした。"));
}

void Form1::SplitAgain(const QString& refused) {
  const std::shared_ptr<const ByteBuffer> bytes = doc_.SourceTable.Stores().source;
  // The held bytes split again: no file is read.
  BusyPointer busy;
  busy.On();
  CellTable fresh;
  TextFacts facts;
  Status status = Status::Ok;
  RunWork(ReadingStatus(sourcePath_), [&](const ProgressFn& progress, const StopFlag* stop) {
    status = SplitText(bytes, fresh, SourceOptions(facts, progress, stop));
  });
  if (!ok(status)) {
    busy.Off();
    if (status == Status::Stopped) {
      Say(StoppedStatus());
    } else {
      ShowMessage(refused + QStringLiteral("\n%1").arg(ReasonOf(0, status)));
    }
    return;
  }
  // What seems to lie above the data depends on the separator.
  foundKeptLines_ = RecordsAboveData(*bytes, ReadMarkOf(fresh.form, LocaleDecimalMark()), fresh.form.field);
  ShowSource(std::move(fresh), facts);
}

void Form1::ThinCommand() {
  // The thinning the controls describe.
  Thinning thinning;
  thinning.mode = SelectedMode();
  thinning.keepText = keepText_->isChecked();
  thinning.decimalMark = LocaleDecimalMark();
  thinning.precision = doubleMeans_->isChecked() ? Precision::Double : Precision::Single;
  const QByteArray interval = AsciiForms(text1_->text()).toUtf8();
  const std::string_view intervalText(interval.constData(), std::size_t(interval.size()));
  if (!ReadInterval(intervalText, thinning.interval, thinning.decimalMark)) {
    // The result stays, so its preview stays too: what the window shows is
    // what Save As writes.
    ShowIntervalError();
    Say(IntervalRejectedStatus(text1_->text()));
    return;
  }
  msFlexGrid2_->ClearTexts();

  BusyPointer busy;
  busy.On();  // before the result is replaced, until its size is shown
  // A result thinned from the source's table as it is now can be made again
  // from it: it goes before the new one is made, so that the two are never
  // held at once, and is made again when the new one fails or is stopped.
  const std::shared_ptr<const RecordRows> records = doc_.SourceTable.SharedRecords();
  std::optional<Thinning> remake;
  if (lastThin_ && records && resultRecords_.lock() == records) {
    remake = lastThin_;
    lastThin_.reset();
    RefreshGraph(false);  // the graph lets go of the result first
    doc_.ResultTable = CellTable();
  }
  // The work thins a copy of the document (the source's records are shared,
  // not copied), so the windows can be drawn from the document meanwhile.
  DocumentState thinned;
  thinned.SourceTable = doc_.SourceTable;
  thinned.SourceColumnUpper = doc_.SourceColumnUpper;
  thinned.SourceRowUpper = doc_.SourceRowUpper;
  Status status = Status::Ok;
  ThinHooks hooks;
  hooks.threads = threads_;
  RunWork(ThinningStatus(), [&](const ProgressFn& progress, const StopFlag* stop) {
    hooks.progress = progress;
    hooks.stop = stop;
    status = ThinRows(thinned, thinning, hooks);
  });
  if (!ok(status) && remake) {
    // Everything as it was: the result before, made again (without a stop).
    Status made = Status::Ok;
    DocumentState again;
    again.SourceTable = doc_.SourceTable;
    RunWork(ThinningStatus(), [&](const ProgressFn& progress, const StopFlag*) {
      hooks.progress = progress;
      hooks.stop = nullptr;
      made = ThinRows(again, *remake, hooks);
    });
    if (ok(made)) {
      doc_.ResultTable.Replace(std::move(again.ResultTable));
      lastThin_ = remake;
      RefreshGraph(false);
    } else {
      // No result: the labels, the preview and Save As say so alike.
      resultMade_.reset();
      resultRecords_.reset();
      zeroedColumns_.clear();
      label10_->SetNumber(QString());
      label11_->SetNumber(QString());
    }
  }
  if (ok(status)) {
    doc_.ResultTable.Replace(std::move(thinned.ResultTable));
    doc_.SourceColumnUpper = thinned.SourceColumnUpper;
    doc_.SourceRowUpper = thinned.SourceRowUpper;
    doc_.Interval = thinned.Interval;
    resultEncoding_ = sourceEncoding_;
    lastThin_ = thinning;
    resultMade_ = ResultMade{thinning.mode, doc_.Interval, sourcePath_};
    resultRecords_ = records;
    zeroedColumns_ = ColumnsMadeZero(doc_.SourceTable, thinning.mode, thinning.keepText,
                                     ReadMarkOf(doc_.SourceTable.form, thinning.decimalMark));
    RefreshGraph(false);
  }
  std::int32_t columns = 0, rows = 0;
  if (ok(doc_.ResultTable.ReadUpper(1, columns))) label10_->SetNumber(QString::number(columns));
  if (ok(doc_.ResultTable.ReadUpper(2, rows))) label11_->SetNumber(QString::number(rows));
  busy.Off();
  if (status == Status::Stopped) {
    Say(StoppedStatus());
  } else if (!ok(status)) {
    ShowMessage(QStringLiteral("間引きできませんでした。\n%1").arg(ReasonOf(0, status)));
  } else {
    Say(ThinStatus(std::uint64_t(doc_.SourceRowUpper.value_or(0)), doc_.Interval, std::uint64_t(rows),
                   RowsPerBlock(thinning.mode), WideMeans(thinning)));
  }
  FillPreview(msFlexGrid2_, doc_.ResultTable, resultEncoding_);
  msFlexGrid2_->Refresh();
  UpdateNotice();
}

ThinMode Form1::SelectedMode() const {
  if (option1_->isChecked()) return ThinMode::Simple;
  return option2_->isChecked() ? ThinMode::Average : ThinMode::MinMax;
}

PlotInput Form1::GraphInput() const {
  PlotInput input;
  input.source = &doc_.SourceTable;
  input.decimalMark = ReadMarkOf(doc_.SourceTable.form, LocaleDecimalMark());
  input.threads = threads_;
  // The lines kept above the data may name the columns and give their units.
  const CellTable& source = doc_.SourceTable;
  if (source.IsSized()) {
    input.fileName = QFileInfo(label5_->text()).fileName();
    CellDecoder decoder(sourceEncoding_);
    for (std::size_t i = 0; i < source.keptLines.size(); ++i) {
      std::vector<QString>& line = input.keptLines.emplace_back();
      for (const std::string& field : KeptLineFields(source, i)) line.push_back(decoder.Decode(field));
    }
  }
  if (lastThin_) {
    input.result = &doc_.ResultTable;
    input.interval = lastThin_->interval;
    std::tie(input.style, input.resultName) = GraphLookOf(*lastThin_);
  }
  return input;
}

void Form1::RefreshGraph(bool newSource) {
  if (plot_) plot_->SetInput(GraphInput(), newSource);
}

void Form1::GraphCommand() {
  if (!plot_) {
    plot_ = new PlotWindow(services_.imagePicker.get(), services_.messages.get(), this);
    RefreshGraph(true);
  }
  plot_->show();
  plot_->raise();
  plot_->activateWindow();
}

void Form1::SheetIntervalCommand() {
  if (!doc_.SourceTable.IsSized()) {
    ShowMessage(QStringLiteral("先にファイルを開いてください。"));
    return;
  }
  // What the result holds: the lines kept above the data, then the rows
  // each block becomes in the mode selected now.
  const auto keptLines = std::int64_t(doc_.SourceTable.keptLines.size());
  const int rowsPerBlock = RowsPerBlock(SelectedMode());
  const std::optional<std::int32_t> interval =
      SmallestFittingInterval(std::int64_t(doc_.SourceTable.RowCount()), keptLines, rowsPerBlock);
  if (!interval) {
    ShowMessage(QStringLiteral("間引き間隔を %1 にしても、結果が表計算の %2 行に収まりません。")
                    .arg(kMaxInterval)
                    .arg(QLocale().toString(qlonglong(kSpreadsheetRows))));
    return;
  }
  text1_->setText(QString::number(*interval));
  const auto records = std::int64_t(doc_.SourceTable.RowCount());
  Say(SheetIntervalStatus(*interval, ResultRows(records, keptLines, rowsPerBlock, *interval),
                          FitsUnthinned(records, keptLines), records));
}

void Form1::SaveAsCommand() {
  // Before any thinning there is nothing to save: say so before asking for a name.
  if (!doc_.ResultTable.IsSized()) {
    ShowMessage(QStringLiteral("保存する結果がありません。"));
    return;
  }
  commonDialog2_->SetFilter(kFileFilter);
  // The raw file is the one that cannot be made again: the dialog never
  // starts from its name. A name chosen with an earlier Save As stays.
  const QString before = commonDialog2_->FileName();
  if (IsSourceFile(before)) commonDialog2_->SetFileName(ProposedSaveName());
  if (!commonDialog2_->ShowSave()) {
    commonDialog2_->SetFileName(before);  // a cancel leaves the name as it was
    return;
  }
  const QString path = commonDialog2_->FileName();
  if (IsSourceFile(path)) {
    ShowMessage(QStringLiteral("%1\nは間引く前のデータのファイルなので、結果で上書きできません。\n"
                               "別の名前を指定してください。")
                    .arg(path));
    return;
  }
  Outcome outcome;
  RunWork(SavingStatus(path), [&](const ProgressFn& progress, const StopFlag* stop) {
    outcome = SaveTable(NativePath(path), doc_.ResultTable, progress, threads_, stop);
  });
  if (outcome.ok()) {
    Say(SavedStatus(path));
  } else if (outcome.error == 0 && outcome.status == Status::Stopped) {
    Say(StoppedStatus());
  } else {
    ShowMessage(
        QStringLiteral("ファイルを保存できませんでした。\n%1\n%2").arg(path, ReasonOf(outcome.error, outcome.status)));
  }
}

void Form1::ShowIntervalError() {
  if (!plsValue_) {
    plsValue_ = new PlsValue;  // no owner: the main window stays usable
    // Over the main window, where the eyes are, not at the screen's corner.
    const QRect over = frameGeometry();
    plsValue_->move(over.center() - QPoint(plsValue_->width() / 2, plsValue_->height() / 2));
    plsValue_->show();
    return;
  }
  plsValue_->show();
  plsValue_->raise();
  plsValue_->activateWindow();
}

void Form1::HelpCommand() { services_.helpViewer->Show(this, helpFileName_); }

void Form1::VersionBox() { ShowMessage(VersionLine() + QStringLiteral("\nZerbilo の開発者たち")); }

void Form1::ExitCommand() {
  if (plsValue_) plsValue_->close();
  if (plot_) plot_->close();
  hide();
  services_.endProgram();
}

}  // namespace zerbilo::ui
