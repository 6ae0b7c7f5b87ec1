#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>

#include "ui/window_rules.h"

class QWidget;

namespace quorvel {

// What the output file chooser is given.
struct SaveDialogRequest {
  QString Title;
  QString FileName;       // the name field's text
  QString Directory;      // where it opens
  QString DefaultSuffix;  // appended to a name typed without extension
  QStringList Filters;    // "description (patterns)"; the first is selected
  // The suffix appended to a name typed without extension while filter i is selected; where
  // there is none (or it is empty), DefaultSuffix.
  QStringList FilterSuffixes;
  // Where given, set to the filter selected when the user accepted a file (as in Filters).
  QString* ChosenFilter = nullptr;
};

// What the chooser of a file to open is given.
struct OpenDialogRequest {
  QString Title;
  QString Directory;    // where it opens
  QStringList Filters;  // "description (patterns)"; the first is selected
};

// The modal dialogs and message boxes of the main window, behind an interface so that tests can
// answer them. Every box is captioned with the application's name.
class WindowDialogs {
 public:
  virtual ~WindowDialogs() = default;

  // A directory chooser opening at `start`, showing directories only, offering no way to create
  // one. Returns the chosen directory, or nothing when the user cancels.
  virtual std::optional<QString> ChooseDirectory(QWidget* parent, const QString& start) = 0;

  // A save-file chooser that asks nothing when an existing file is chosen. Returns the chosen
  // full file name, or nothing when the user cancels.
  virtual std::optional<QString> ChooseSaveFile(QWidget* parent,
                                                const SaveDialogRequest& request) = 0;

  // A chooser of an existing file to open. Returns its full file name, or nothing when the user
  // cancels.
  virtual std::optional<QString> ChooseOpenFile(QWidget* parent,
                                                const OpenDialogRequest& request) = 0;

  // A plain notice: the text and an OK button, no icon.
  virtual void ShowNotice(QWidget* parent, const QString& text) = 0;

  // The error box: error icon, the text, an OK button.
  virtual void ShowError(QWidget* parent, const QString& text) = 0;

  // The question before the window closes over unsaved edits: question icon, the text, the
  // standard buttons save, discard and cancel (save is the default, Esc and the title bar's close
  // button cancel).
  virtual CloseAnswer AskBeforeClosing(QWidget* parent, const QString& text) = 0;
};

// The bytes of the path `chosen` that a file dialog returned: where the dialog's decoding put
// U+FFFD for bytes that are not UTF-8, the file system is asked which name it was
// (ChosenPathBytes).
std::string PathBytesFromDialog(const QString& chosen);

// The dialogs a user sees: Qt's own file dialogs and message boxes.
std::unique_ptr<WindowDialogs> CreateStandardDialogs();

}  // namespace quorvel
