#pragma once

#include <QTimer>
#include <QWidget>
#include <optional>

#include "editor/find_session.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace quorvel {

class IndexEditor;

// The find bar under the view: a field searched at every change of its text (typing, its clear
// button "清除", a paste, a client of the accessibility interface), "上一个" / "下一个",
// "区分大小写", "只显示匹配行", the count and a close button, and a line number field for Go to
// line. Hidden until Ctrl+F (or the view's context menu "查找…") or Ctrl+G; Esc closes it. Enter /
// F3 steps to the next match, Shift+Enter / Shift+F3 to the previous one, going round the ends with
// a note.
//
// The work is FindSession's; the bar runs it in slices of about 5 ms from a zero timer, so
// typing never waits for a search through millions of lines, and each keystroke replaces the
// search under way. The found match becomes the editor's selection (which screen readers hear of);
// every match in the painted lines is marked. With the filter on, the editor shows only the
// matching lines under their headers and is read-only; the document itself stays whole.
//
// Ctrl+F, Ctrl+G, F3 and Shift+F3 work wherever the focus is in the window that holds
// `shortcutScope` (a run started with the mouse leaves the focus on its button); Esc closes the bar
// from the bar and from the view. The editor must outlive the bar.
class FindBar : public QWidget {
  Q_OBJECT

 public:
  FindBar(IndexEditor& editor, QWidget* shortcutScope, QWidget* parent = nullptr);
  ~FindBar() override;

  // Shows the bar with the focus in the find field (holding the view's selection when the view
  // has the focus and the selection is a short piece of one line), and searches for its text
  // from the selection.
  void OpenFind();
  // Shows the bar with the focus in the line number field.
  void OpenGoToLine();
  // Hides the bar, its marks and its filter; the focus returns to the view.
  void Close();
  void FindNext();
  void FindPrevious();

  // Whether a search or count is still under way (tests wait for it).
  bool Busy() const { return session_.Busy(); }
  QString CountText() const;
  QString NoteText() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void QueryChanged();
  void FilterToggled(bool on);
  void GoToLine();
  void Pump();
  void Start();  // runs the timer when there is work
  void ShowCount();
  void ShowOutcome(const FindSession::Outcome& outcome);
  void ApplyFilter();
  void Forget();  // a run replaces the document

  IndexEditor& editor_;
  FindSession session_;
  QTimer pump_;
  QLineEdit* field_;
  QPushButton* previous_;
  QPushButton* next_;
  QCheckBox* matchCase_;
  QCheckBox* filter_;
  QLabel* count_;
  QLabel* note_;
  QLineEdit* line_;
  QToolButton* close_;
  std::optional<FindSession::Outcome> waiting_;  // found while the filter's lines are counted
  bool filterShown_ = false;                     // the editor shows the filter of the current count
};

}  // namespace quorvel
