#pragma once

#include <QElapsedTimer>
#include <QSet>
#include <QWidget>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "index/options.h"
#include "index/record_spool.h"
#include "index/run_state.h"
#include "output/record_writers.h"
#include "ui/index_view.h"
#include "ui/window_dialogs.h"
#include "ui/window_rules.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QButtonGroup;
class QBoxLayout;

namespace quorvel {

// The main window: the options of a run, the commands "开始索引", "保存索引", "打开索引",
// "比较索引" and "关于", the view of the index, a progress bar and a status bar. Its commands call
// the core's StartIndex, SaveIndex, ReadIndexFile and the comparison of two indexes with the
// window's options, the view's document and the window's feedback.
//
// The window keeps the facts (the records) of its last run, or of the index it opened last, in a
// RecordSpool beside the view: "保存索引" to an output path ending in ".jsonl" or ".csv" saves
// those facts in that form, whatever the view shows or the user edited; so does a path ending in
// ".html" chosen with the output chooser's "网页浏览 (*.html)", as the browsable page (that of
// `quorvel-index --output-format page`, also while the view shows a report); any other path saves
// the view's document in the form the radio buttons choose. "比较索引" compares those facts with an
// older saved index the user chooses, and the change report fills the view; it can be stopped as
// a run is, and stopped or failed it leaves the view as it was. While the view shows a report, a
// save to ".jsonl" or ".csv" saves its change records in that form (those of `quorvel-index
// --compare-with`), made again from the same facts and the older index as it was read then.
//
// An exception that escapes a command is reported in the error box (its message, with a full stop
// added when the last character's code is above that of ".") and the window stays usable with the
// view and the fields as they were.
//
// During a run or a save the window takes no input, but it keeps repainting (at least every
// RepaintInterval) so that the progress bar and the status text advance and the desktop never
// finds it unresponsive. The one exception: while a run works, "开始索引" reads "停止索引" and
// takes clicks, and so does Esc; either stops the run, which ends over what it has read. Opening
// an index works the same way, but a stop while the file is read leaves the view and the kept
// facts as they were (once the file is read and checked, it is shown whole). Closing
// the window during a run ends the run at its next step, during a save once the file is complete,
// and then closes the window.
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
  // The most time the window goes without repainting and taking events during a run (50 ms
  // unless set, so that a stop is seen well within 100 ms; zero repaints at every step).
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
  // "比较索引": compares the index in the window (its facts) with an older saved index.
  void CompareWithOlder();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Feedback;
  class ReadProgress;
  class StepDocument;
  class BusyScope;
  enum class Busy { kIdle, kRunning, kSaving };

  void BuildControls();
  // Asks, in a file dialog titled `title` that opens in the output path's directory, for a saved
  // JSON Lines index; returns its path (raw bytes), or nothing when the user cancels.
  std::optional<std::string> ChooseSavedIndex(const QString& title);
  // Runs a handler as the application's top-level error handler would: an escaping error is
  // shown in the error box; a run ended by closing the window closes it. While a run or a save
  // works, no other command starts (RootChanged still follows the root field).
  void Command(void (MainWindow::*handler)());
  // A step of a run or a save: repaints when the interval has passed; ends a run when the
  // window is being closed.
  void Step();
  // The view no longer shows a comparison (a run or an opened index replaces it).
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
  // The facts of the last run or of the index opened, and the version and start a walk's records
  // leave to their writer.
  RecordSpool facts_;
  RecordRunInfo factsInfo_;
  // Whether the view shows a comparison of facts_ with an older index, and that index's records
  // as the comparison read them.
  bool showsComparison_ = false;
  RecordSpool comparedOlder_;
  std::string lastDir_;
  std::string outFileName_;
  QString saveDialogFileName_;
  // The output chooser's last file was chosen with the browsable page's filter: "保存索引" to a
  // path ending in ".html" saves the page of facts_.
  bool pageChosen_ = false;
  // What the program last set in the root and the output field.
  std::optional<FieldBytes> rootSet_;
  std::optional<FieldBytes> outputSet_;

  QPushButton* startButton_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  QPushButton* openButton_ = nullptr;
  QPushButton* aboutButton_ = nullptr;
  QPushButton* compareButton_ = nullptr;
  QLineEdit* rootEdit_ = nullptr;
  QLineEdit* outputEdit_ = nullptr;
  QLineEdit* fileMaskEdit_ = nullptr;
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
  bool stopRequested_ = false;  // the run is asked to stop at its next step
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
