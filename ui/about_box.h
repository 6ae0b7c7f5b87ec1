#pragma once

#include <QDialog>
#include <QString>
#include <exception>
#include <functional>
#include <string>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quorvel {

// Shows an error that a handler did not handle itself (the application's top-level handler).
using ErrorReporter = std::function<void(const std::exception&)>;

// The About box: the program's icon and name, the file version of its own executable and the
// read-me text of a directory. Made for one showing: the main window creates it (as its owner),
// shows it modally and destroys it when it closes, so every opening reads both anew.
class AboutBox : public QDialog {
  Q_OBJECT

 public:
  // Builds the box as a child of `owner` (may be null in tests), centred on the screen, and runs
  // LoadVersionAndReadme with `lastDir` (raw path bytes) as the read-me directory. An error it
  // raises goes to `reportError` at once; the box is still built, with whatever it had set before
  // the error.
  AboutBox(QWidget* owner, std::string lastDir, const ErrorReporter& reportError);

  // Sets the version label, then loads the read-me text of the directory into ReadmeText. Throws
  // IndexError (full path and the system's reason) when a read-me exists but cannot be read;
  // the version label is set by then and ReadmeText stays empty.
  void LoadVersionAndReadme();

  // The file version of the program's own executable, "A.B.C.D", "0.0.0.0" when it has none.
  QString GetBuildInfo() const;

  // True while ReadmeText is still being filled. A long read-me goes into ReadmeText in slices of
  // about kTextSlice characters, the first at once and the rest from the event loop, so a text of
  // tens of megabytes never blocks the box or the window for long; a short one is there at once.
  bool TextLoading() const { return sliceAt_ < pending_.size(); }
  static constexpr std::size_t kTextSlice = 1 << 16;

  QFrame* Panel;
  QLabel* ProgramIcon;
  QLabel* ProgramName;
  QLabel* Version;
  QLabel* Tagline;
  QLabel* FormatsNote;
  QLabel* ReadmeCaption;
  QPushButton* OKButton;
  QPlainTextEdit* ReadmeText;

 private:
  // Appends the next slice of pending_ to ReadmeText, ending after a line break where there is one.
  void AppendTextSlice();

  std::string lastDir_;
  std::u16string pending_;
  std::size_t sliceAt_ = 0;
};

}  // namespace quorvel
