// Form1, the main window. It owns the one DocumentState of the program and
// runs every command as a handler of its menus and buttons: Open (also for a
// file dropped on the window or named at start), Thin, Save As, the graph
// window, the interval that fits a spreadsheet, Help, the version box and
// Exit. Dialogs, message boxes and the help viewer are reached through the
// services given to the constructor.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "DisplayText.h"
#include "Module1.h"
#include "Module2.h"
#include "Pipeline.h"
#include "PlotWindow.h"
#include "PlsValue.h"
#include "Services.h"
#include "TextFacts.h"
#include "Threads.h"

class QAction;
class QCheckBox;
class QSpinBox;
class QTimer;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStatusBar;

namespace zerbilo::ui {

class CommonDialog;
class LongWork;
class FlexGrid;
class Frame;
class NumberLabel;
class PathLabel;
class StatusLine;

struct Form1Services {
  std::unique_ptr<FilePicker> filePicker;       // default: QFileDialog
  std::unique_ptr<FilePicker> imagePicker;      // the graph's image files; default: QFileDialog
  std::unique_ptr<MessageBoxService> messages;  // default: QMessageBox
  std::unique_ptr<HelpViewer> helpViewer;       // default: the program's help window
  std::function<void()> endProgram;             // default: leave the event loop
  QString exeDir;                               // default: the executable's folder
};

class Form1 : public QMainWindow {
  Q_OBJECT

 public:
  explicit Form1(Form1Services services = {}, QWidget* parent = nullptr);
  ~Form1() override;

  const DocumentState& Document() const { return doc_; }
  // The help file name worked out at start.
  const QString& HelpFileName() const { return helpFileName_; }
  // The interval error window while it is open, else null.
  PlsValue* ErrorWindow() const { return plsValue_; }
  // The graph window while it is open, else null.
  PlotWindow* GraphWindow() const { return plot_; }

  // Opens `path` as the Open command does with the name its dialog gave:
  // the same checks and messages, and the dialog keeps the name for the next
  // Open or Save As. For a file dropped on the window or named at start.
  void OpenFile(const QString& path);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // Construction steps.
  void BuildControls();
  void CreateActions();
  void BuildMenus();
  void SetFocusOrder();
  void NameForScreenReaders();
  void ConnectCommands();
  void StartUp();

  // Commands.
  void OpenCommand();
  void SaveAsCommand();
  void ThinCommand();
  void GraphCommand();
  void SheetIntervalCommand();
  void HelpCommand();
  void VersionBox();
  void ExitCommand();
  // The count of lines kept above the data changed, or 自動 filled it in:
  // the held bytes are split again.
  void KeepLinesChanged();
  void KeepLinesAuto();
  // ツール → 区切り文字 changed: the held bytes are split again.
  void SeparatorChanged();
  // The held bytes split again as the controls say; `refused` heads the
  // message when that fails.
  void SplitAgain(const QString& refused);

  // Runs a command; a failed allocation becomes a message instead of an end.
  void Run(const std::function<void()>& command);
  // Open once a name is known: reads the file, and on success shows it.
  void ReadSourceFile(const QString& path);
  // Takes `fresh` as the source table and shows it: its size, its preview,
  // and what its reading found.
  void ShowSource(CellTable&& fresh, const TextFacts& facts);
  // The count of kept lines the box holds.
  std::uint32_t KeepLines() const;
  // How the source is read: on the window's threads, with the kept lines of
  // the box and the separator of 区切り文字, telling `facts`.
  LoadOptions SourceOptions(TextFacts& facts, const ProgressFn& progress, const StopFlag* stop) const;
  void Say(const QString& text);  // the status bar's line
  // The notice beside the result: what the source's reading and the result's
  // thinning would otherwise lose unseen; hidden when there is none.
  void UpdateNotice();
  // The name Save As proposes instead of the source's own: the stem of the
  // result's source with the mode and the interval (logger_平均10.csv).
  QString ProposedSaveName() const;
  // Whether `path` names the file open as the source, or the file the
  // result was thinned from.
  bool IsSourceFile(const QString& path) const;
  ThinMode SelectedMode() const;
  // Hands the graph window the source and, while it is the source's, the
  // result; a new source shows its first numeric column whole.
  void RefreshGraph(bool newSource);
  PlotInput GraphInput() const;
  void ShowMessage(const QString& text);
  void ShowIntervalError();
  // Grid rows from the top show the table's kept lines, in a muted colour,
  // then its data rows.
  static void FillPreview(FlexGrid* grid, const CellTable& table, TextEncoding encoding);
  // Runs `work` as LongWork does, the status naming it meanwhile.
  void RunWork(const QString& status, const std::function<void(const ProgressFn&, const StopFlag*)>& work);

  Form1Services services_;
  DocumentState doc_;
  TextEncoding sourceEncoding_ = TextEncoding::Utf8;
  TextEncoding resultEncoding_ = TextEncoding::Utf8;
  QString helpFileName_;
  unsigned threads_ = UsableThreads();  // threads the core may use for one command
  QPointer<PlsValue> plsValue_;
  QPointer<PlotWindow> plot_;
  // The thinning the last Thin of the current source did; none after an Open.
  std::optional<Thinning> lastThin_;
  // The file open as the source, and what the result was made from and how
  // (it outlives a later Open).
  QString sourcePath_;
  struct ResultMade {
    ThinMode mode;
    std::int16_t interval;
    QString sourcePath;
  };
  std::optional<ResultMade> resultMade_;
  // The records of the source the result was thinned from, while that
  // source's table is the one it was: the result can then be made again.
  std::weak_ptr<const RecordRows> resultRecords_;
  TextFacts sourceFacts_;                    // what the source's reading found
  std::vector<std::int32_t> zeroedColumns_;  // text columns the result's averaging made 0
  QString runningStatus_;                    // the status text of the command under way
  std::uint32_t foundKeptLines_ = 0;         // how many records seem to lie above the source's data
  LongWork* work_ = nullptr;
  CommonDialog* commonDialog2_ = nullptr;

  QWidget* client_ = nullptr;
  Frame* frame1_ = nullptr;
  Frame* frame2_ = nullptr;
  Frame* frame3_ = nullptr;
  PathLabel* label5_ = nullptr;
  NumberLabel* label7_ = nullptr;
  NumberLabel* label8_ = nullptr;
  NumberLabel* label10_ = nullptr;
  NumberLabel* label11_ = nullptr;
  QRadioButton* option1_ = nullptr;
  QRadioButton* option2_ = nullptr;
  QRadioButton* option3_ = nullptr;
  QSpinBox* keepLinesBox_ = nullptr;
  QPushButton* keepLinesAuto_ = nullptr;
  QCheckBox* keepText_ = nullptr;
  QTimer* keepLinesPause_ = nullptr;  // a typed count is taken once typing pauses
  StatusLine* statusText_ = nullptr;
  QLabel* notice_ = nullptr;
  QPushButton* stopButton_ = nullptr;
  QLineEdit* text1_ = nullptr;
  QPushButton* command1_ = nullptr;
  QPushButton* command2_ = nullptr;
  QPushButton* command3_ = nullptr;
  QPushButton* graphButton_ = nullptr;
  FlexGrid* msFlexGrid1_ = nullptr;
  FlexGrid* msFlexGrid2_ = nullptr;
  QStatusBar* statusBar1_ = nullptr;
  QProgressBar* progress_ = nullptr;

  QAction* open_ = nullptr;
  QAction* nSave_ = nullptr;
  QAction* exit_ = nullptr;
  QAction* graph_ = nullptr;
  QAction* sheetInterval_ = nullptr;
  // 区切り文字: 自動, then one for each separator (kSeparators), one checked.
  std::vector<QAction*> separators_;
  QAction* doubleMeans_ = nullptr;  // 倍精度で平均: checkable, the next Thin's precision
  QAction* helpm_ = nullptr;
  QAction* verinfo_ = nullptr;
};

}  // namespace zerbilo::ui
