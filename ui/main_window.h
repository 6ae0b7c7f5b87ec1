#pragma once

#include <QElapsedTimer>
#include <QSet>
#include <QWidget>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "catalogue/catalogue_searcher.h"
#include "hashes/duplicate_finder.h"
#include "index/options.h"
#include "index/record_spool.h"
#include "index/run_state.h"
#include "output/record_writers.h"
#include "ui/index_view.h"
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

namespace quorvel {

class CataloguePanel;
class RunRelay;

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
// A run, the reading of an index and a comparison work on a thread of their own (FollowRun); the
// view's document, the widgets and the kept records are touched by one thread at a time: the
// worker fills the kept records and the run state while it works, and the window alone applies its
// reports to the view's document. A save works on the interface thread. During a run or a save
// the window takes no input, but it keeps repainting (at least every RepaintInterval) so that the
// progress bar and the status text advance and the desktop never finds it unresponsive. The one
// exception: while a run works, "开始索引" reads "停止索引" and takes clicks, and so does Esc;
// either stops the run, which ends over what it has read. Opening an index works the same way, but
// a stop while the file is read leaves the view and the kept records as they were (once the file is
// read and checked, it is shown whole). Closing the window during a run ends the run at its next
// step, during a save once the file is complete, and then closes the window.
//
// Closing the window while the view holds edits of the user that no save has written asks first
// (UnsavedEdits, kCloseQuestion): save (as "保存索引" does; the window closes once the file is
// written and stays open when the save fails), discard, or cancel.
//
// The class's code is in three files: main_window_controls.cpp makes and lays out the controls
// and wires them to the commands; main_window_commands.cpp holds the commands that work in steps
// (a run, a save, opening and comparing indexes) and the steps; main_window.cpp the rest (the
// path fields, the About box, closing and the input filter).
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
  // The most time the window goes without repainting and taking events during a run or a save
  // (50 ms unless set, so that a stop is seen well within 100 ms). Zero repaints at every step,
  // and a run then waits at each of its steps until the window has taken its turn, so that it can
  // be followed step by step.
  void SetRepaintInterval(std::chrono::milliseconds interval) { repaintInterval_ = interval; }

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

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Feedback;
  class StepDocument;
  class ReportTaker;
  class BusyScope;
  enum class Busy { kIdle, kRunning, kSaving };

  void BuildControls();
  // Makes the catalogue's search field, a child of `toolBar` for the caller to lay out, and its
  // results view in `viewArea` (main_window_catalogue.cpp).
  CataloguePanel* BuildCatalogueControls(QWidget* viewArea, QWidget* toolBar);
  // Adds the records of the last run or of the index opened to the catalogue; an error text, or
  // nothing when added.
  std::optional<QString> AddToCatalogue();
  // Reads the saved index `path` and shows it as a run would (OpenIndex after its dialog).
  void OpenIndexFile(const std::string& path);
  // Opens hitToOpen_'s saved index at the line of its entry (a command, as "打开索引" is).
  void OpenCatalogueHit();
  // Asks, in a file dialog titled `title` that opens in the output path's directory, for a saved
  // JSON Lines index; returns its path (raw bytes), or nothing when the user cancels.
  std::optional<std::string> ChooseSavedIndex(const QString& title);
  // Runs a handler as the application's top-level error handler would: an escaping error is
  // shown in the error box; a run ended by closing the window closes it. While a run or a save
  // works, no other command starts (RootChanged still follows the root field).
  void Command(void (MainWindow::*handler)());
  // A step of a save: repaints and takes events when the interval has passed.
  void Step();
  // Runs `job` (a walk, the reading of an index, a comparison) on a worker thread and follows it
  // until it has ended: the reports it makes through the relay reach the view's document and the
  // pending feedback on this thread, in order; once per repaint interval (at each of the job's
  // steps when the interval is zero) the window shows the feedback, repaints and takes its
  // events, and a stop or a close request is passed on to the job. Raises what the job raised, or
  // what taking its reports raised (which stops the job); RunCancelled, once the job has ended,
  // when the window is being closed (the reports after the close are not shown).
  void FollowRun(const std::function<void(RunRelay&)>& job);
  // Runs `job` as FollowRun does, then `then` on this thread once it has ended (not when it
  // raised): the one place a command that fills the view from a job waits for it.
  void FollowThen(const std::function<void(RunRelay&)>& job, const std::function<void()>& then);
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
    DuplicateResult Result;
    std::string Root;
    HashAlgorithm Algorithm = HashAlgorithm::Xxh128;
    std::string Version;
    FileTime Started;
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
  bool stopRequested_ = false;  // the run is asked to stop (passed on at the window's turn)
  // What a command reported that the status bar and the progress bar do not show yet.
  struct PendingFeedback {
    std::optional<QString> Status;
    std::optional<int> Max;
    std::optional<int> Position;
    bool PositionLast = false;  // the position was reported after the maximum
  };
  PendingFeedback pending_;
  std::chrono::milliseconds repaintInterval_{50};
  QElapsedTimer sinceRepaint_;
};

}  // namespace quorvel
