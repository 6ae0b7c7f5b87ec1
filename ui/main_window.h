#pragma once

#include <QSet>
#include <QWidget>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue_searcher.h"
#include "duplicates/duplicate_report.h"
#include "hashes/duplicate_finder.h"
#include "index/options.h"
#include "index/record_spool.h"
#include "index/run_state.h"
#include "output/record_writers.h"
#include "ui/index_view.h"
#include "ui/run_relay.h"
#include "ui/window_dialogs.h"
#include "ui/window_rules.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QButtonGroup;
class QBoxLayout;
class QTimer;

namespace quorvel {

class CataloguePanel;

// The main window: the options of a run, the commands "开始索引", "保存索引", "打开索引",
// "比较索引", "查找重复文件" and "关于", the view of the index, a progress bar and a status bar.
// Its commands call the core's WalkIntoDocument (the walk with its lines), SaveIndex, ReadIndexFile
// and the comparison of two indexes with the window's options, the view's document and the window's
// feedback.
//
// The window keeps the records of its last run, or of the index it opened last, in a
// RecordSpool beside the view: "保存索引" to an output path ending in ".jsonl" or ".csv" saves
// those records in that form, whatever the view shows or the user edited; so does a path ending in
// ".html" chosen with the output chooser's "网页浏览 (*.html)", as the browsable page (that of
// `quorvel-index --output-format page`, also while the view shows a report); any other path saves
// the view's document in the form the radio buttons choose. "比较索引" compares those records with
// an older saved index the user chooses, and the change report fills the view; it can be stopped as
// a run is, and stopped or failed it leaves the view as it was. While the view shows a report, a
// save to ".jsonl" or ".csv" saves its change records in that form (those of `quorvel-index
// --compare-with`), made again from the same records and the older index as it was read then.
//
// With a hash chosen (HashChoiceBox), a run hashes each selected file's content as `quorvel-index
// --hash` does, so its kept records carry the hashes (a ".jsonl" save is format 3, a ".csv" one has
// its hash column). "查找重复文件" walks the root of the index in the window again with its
// selection and shows the groups of identical files in the view (the report of `quorvel-index
// --duplicates`); it can be stopped as a run is. While the view shows that report, a save to
// ".jsonl" or ".csv" saves its records (those of `--duplicates --output-format jsonl|csv`).
//
// An exception that escapes a command is reported in the error box (its message, with a full stop
// added when the last character's code is above that of ".") and the window stays usable with the
// view and the fields as they were.
//
// A run, the reading of an index, a comparison and a save each work as a job on a thread of
// their own (RunJob), and the window goes back to Qt's event loop meanwhile; the view's document,
// the widgets and the kept records are touched by one thread at a time: the worker fills the kept
// records and the run state while a run works and reads the view's document or the kept records
// while a save works, and the window alone applies a job's reports to the view's document and
// the bars. During a job the window takes no input (the view refuses edits, so a save reads the
// document as it was when it began), but it keeps repainting (the bars at least every
// RepaintInterval) so that the progress bar and the status text advance and the desktop never
// finds it unresponsive. The one exception: while a run works, "开始索引" reads "停止索引" and
// takes clicks, and so does Esc; either stops the run, which ends over what it has read. Opening an
// index works the same way, but a stop while the file is read leaves the view and the kept records
// as they were (once the file is read and checked, it is shown whole). Closing the window during a
// run stops the run and closes the window when it has ended (showing nothing more of it); during
// a save, it closes once the file is complete.
//
// Closing the window while the view holds edits of the user that no save has written asks first
// (UnsavedEdits, kCloseQuestion): save (as "保存索引" does; the window closes once the file is
// written and stays open when the save fails), discard, or cancel. A save asked for there works as
// any save does, so that close() returns false and the window closes when the save has ended.
//
// The class's code is in three files: main_window_controls.cpp makes and lays out the controls
// and wires them to the commands; main_window_commands.cpp holds the commands that work in steps
// (a run, a save, opening and comparing indexes); main_window_jobs.cpp runs their jobs on the
// worker and follows them (RunJob); main_window.cpp the rest (the path fields, the About box,
// closing and the input filter).
class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // `dialogs` answers the window's dialogs and message boxes (the standard ones for the user).
  explicit MainWindow(std::unique_ptr<WindowDialogs> dialogs, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The options as the controls hold them now.
  IndexOptions CurrentOptions() const;

  IndexView& View() { return *view_; }
  const std::string& LastDir() const { return lastDir_; }
  const std::string& OutFileName() const { return outFileName_; }
  // How often the status bar and the progress bar show what a job reported (50 ms unless set);
  // the window takes its events throughout. Zero shows them at every step: a job then waits at
  // each of its steps until the window has taken its turn (applied the step's reports), and the
  // window's turn waits for the job's next step, so that the window takes its events once
  // between two steps and a test can follow the job step by step. Read when a job starts.
  void SetRepaintInterval(std::chrono::milliseconds interval) { repaintInterval_ = interval; }
  // Whether a command's job works (a run, the reading of an index, a comparison, a save).
  // CommandEnded is emitted once the window is idle again.
  bool Working() const { return busy_ != Busy::kIdle; }

  // Event handlers.
  // Starts the root field at the working directory and the output field at the default output
  // name there; run once, when the window is built.
  void SetStartingPaths();
  void RootChanged();
  void ChooseRoot();
  void ChooseOutput();
  void StartOrStopRun();
  void SaveToOutput();
  // "打开索引": reads a JSON Lines index chosen in a file dialog and shows it as a run would.
  void OpenIndex();
  void ShowAbout();
  // "比较索引": compares the index in the window (its records) with an older saved index.
  void CompareWithOlder();
  // "查找重复文件": the duplicate files of the tree of the index in the window.
  void FindDuplicateFiles();
  // The hash choice as the control holds it now: none, or the algorithm a run hashes with.
  std::optional<HashAlgorithm> CurrentHash() const;
  // "索引库": the dialog of the catalogue's indexes (list, add the window's index, remove).
  void ShowCatalogue();
  // The catalogue the window searches and changes: $XDG_DATA_HOME/quorvel/catalogue.sqlite.
  static std::string CataloguePath();

 signals:
  void CommandEnded();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class ReportTaker;
  enum class Busy { kIdle, kRunning, kSaving };
  // A job on the worker thread: it reports through the relay only, and reads or writes the
  // window's state only where its command says so.
  using Job = std::function<void(RunRelay& relay)>;
  // What follows a job on the interface thread, given what the job raised (null when it
  // returned). What it raises goes to the error box as a command's error does.
  using WhenDone = std::function<void(std::exception_ptr error)>;
  struct ActiveJob {
    std::unique_ptr<RunRelay> Relay;
    WhenDone Done;
    // Raised while the reports were applied: the job was stopped, and this is its error.
    std::exception_ptr Failed;
    bool Lockstep = false;  // the repaint interval was zero when the job started
  };

  void BuildControls();
  // Makes the catalogue's search field, a child of `toolBar` for the caller to lay out, and its
  // results view in `viewArea` (main_window_catalogue.cpp).
  CataloguePanel* BuildCatalogueControls(QWidget* viewArea, QWidget* toolBar);
  // Adds the records of the last run or of the index opened to the catalogue; an error text, or
  // nothing when added.
  std::optional<QString> AddToCatalogue();
  // Reads the saved index `path` and shows it as a run would (OpenIndex after its dialog), then
  // calls `opened` (on this thread, once it is shown; not when it is not opened).
  void OpenIndexFile(const std::string& path, std::function<void()> opened = {});
  // Opens hitToOpen_'s saved index at the line of its entry (a command, as "打开索引" is).
  void OpenCatalogueHit();
  // Asks, in a file dialog titled `title` that opens in the output path's directory, for a saved
  // JSON Lines index; returns its path (raw bytes), or nothing when the user cancels.
  std::optional<std::string> ChooseSavedIndex(const QString& title);
  // Runs a handler as the application's top-level error handler would: an escaping error is
  // shown in the error box. A handler that starts a job (RunJob) returns at once; the command
  // ends when its job (and any job its WhenDone starts) has ended. While a command works, no
  // other command starts (RootChanged still follows the root field).
  void Command(void (MainWindow::*handler)());
  // Starts `job` on the worker thread and returns at once. The window is busy until the job has
  // ended: as a run (BeginBusy(Busy::kRunning), which "停止索引" and Esc stop) unless the command
  // began it otherwise first (a save). The job's reports reach the view's document and the pending
  // feedback on this thread as they come, and the status bar and the progress bar show them once
  // per repaint interval (at each of the job's steps when the interval is zero). Once the job has
  // ended and its reports are applied, `whenDone` runs here with what the job raised or what
  // applying its reports raised (which stops the job); it may start the next job, and the command
  // goes on with it. The window shows nothing more of a run ended by closing the window:
  // `whenDone` is not called then.
  void RunJob(Job job, WhenDone whenDone);
  // The window takes no input and shows its pointer as working while a command works.
  void BeginBusy(Busy busy);
  void EndBusy();
  // The relay woke the window (from the worker): it takes the job's reports now; in lockstep the
  // turns take them (lockstepTurn_).
  void JobWoken();
  // Applies the job's reports taken now; a `turn` also shows the pending feedback and lets a job
  // in lockstep take its next step (a turn in lockstep first waits for the job's next step, so
  // that the window takes its events once between two steps). Ends the job when it has ended.
  void TakeJobReports(bool turn);
  void JobEnded();
  // The command is over: the window is idle again, `error` (if any) is in the error box, and a
  // close asked for meanwhile closes the window.
  void EndCommand(std::exception_ptr error);
  // Shows a command's error (a std::exception) in the error box; nothing when null.
  void ShowError(std::exception_ptr error);
  // A stop of the run asked for by the user or by closing the window, passed on at once.
  void StopRun();
  // The view no longer shows a comparison or duplicates (a run or an opened index replaces it).
  void ForgetComparison();
  void SetStatusText(const QString& text);
  // Shows in the status bar and the progress bar what a command reported since they were last
  // set.
  void ShowPendingFeedback();
  // "停止索引" while a run works, "开始索引" otherwise; the accessible name follows.
  void SetStartCaption(bool running);
  // Sets a path field to `bytes`, shown with U+FFFD where they are not UTF-8; the field stands
  // for the bytes until its text changes otherwise.
  void SetPathField(QLineEdit* edit, std::optional<FieldBytes>& set, const std::string& bytes);

  std::unique_ptr<WindowDialogs> dialogs_;
  std::unique_ptr<IndexView> view_;
  UnsavedEdits unsavedEdits_;
  RunState runState_;
  // The records of the last run or of the index opened, and the version and start a walk's records
  // leave to their writer.
  RecordSpool keptRecords_;
  RecordRunInfo keptInfo_;
  // Whether the view shows a comparison of keptRecords_ with an older index, and that index's
  // records as the comparison read them.
  bool showsComparison_ = false;
  RecordSpool comparedOlder_;
  // The duplicates the view shows, with what their report says of their search; none while it
  // shows something else.
  struct ShownDuplicates {
    // What the report lists: a walk's result, or what the kept records' hashes gave.
    std::shared_ptr<const DuplicateListing> Listing;
    std::string Root;
    HashAlgorithm Algorithm = HashAlgorithm::Xxh128;
    std::string Version;
    FileTime Started;
    // The index searched where the kept records' hashes were searched; empty after a walk.
    std::vector<DuplicateIndexInfo> Indexes;
    DuplicateRunInfo Info() const { return {Root, Algorithm, Version, Started, Indexes}; }
  };
  std::optional<ShownDuplicates> shownDuplicates_;
  std::string lastDir_;
  std::string outFileName_;
  QString saveDialogFileName_;
  // The filter the output chooser was last confirmed under; kUtf8TextFilter saves TXT as UTF-8.
  QString saveDialogFilter_;
  // The output chooser's last file was chosen with the browsable page's filter: "保存索引" to a
  // path ending in ".html" saves the page of keptRecords_.
  bool pageChosen_ = false;
  // What the program last set in the root and the output field.
  std::optional<FieldBytes> rootSet_;
  std::optional<FieldBytes> outputSet_;

  QPushButton* startButton_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  QPushButton* openButton_ = nullptr;
  QPushButton* aboutButton_ = nullptr;
  QPushButton* compareButton_ = nullptr;
  QPushButton* catalogueButton_ = nullptr;
  QPushButton* duplicatesButton_ = nullptr;
  QComboBox* hashChoice_ = nullptr;
  CataloguePanel* catalogue_ = nullptr;
  // The saved index the records were read from; empty for a run's.
  std::string keptFile_;
  // The saved index and the entry a catalogue hit opens.
  std::optional<std::pair<std::string, KeptHit>> hitToOpen_;
  QLineEdit* rootEdit_ = nullptr;
  QLineEdit* outputEdit_ = nullptr;
  QLineEdit* fileMaskEdit_ = nullptr;
  QLineEdit* excludeEdit_ = nullptr;
  QPushButton* chooseRootButton_ = nullptr;
  QPushButton* chooseOutputButton_ = nullptr;
  std::map<std::string, QCheckBox*> checkBoxes_;
  QButtonGroup* formatGroup_ = nullptr;
  QButtonGroup* numberingGroup_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QLabel* statusText_ = nullptr;
  QBoxLayout* viewAreaLayout_ = nullptr;
  // The push buttons that Enter presses when they have the focus.
  QSet<QObject*> pressedByEnter_;

  Busy busy_ = Busy::kIdle;
  bool closeRequested_ = false;
  // The user chose to save before closing: the window closes when the save has written the file.
  bool closeAfterSave_ = false;
  std::unique_ptr<ActiveJob> job_;
  QTimer* turnTimer_ = nullptr;     // a turn at every repaint interval
  QTimer* lockstepTurn_ = nullptr;  // in lockstep, the turn after the window took its events
  bool taking_ = false;             // applying reports (a notice may be open meanwhile)
  bool wokenWhileTaking_ = false;
  // What a command reported that the status bar and the progress bar do not show yet.
  struct PendingFeedback {
    std::optional<QString> Status;
    std::optional<int> Max;
    std::optional<int> Position;
    bool PositionLast = false;  // the position was reported after the maximum
  };
  PendingFeedback pending_;
  std::chrono::milliseconds repaintInterval_{50};
};

}  // namespace quorvel
