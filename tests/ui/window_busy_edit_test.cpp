// The document cannot change while a run or a save holds it, whatever the caller: edits through
// the accessible editable-text interface (a screen reader, any AT-SPI client) are refused then,
// and a save writes exactly the document as it was when it began.
#include <QAccessible>
#include <QAccessibleEditableTextInterface>
#include <QAccessibleInterface>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>

#include "index/text.h"
#include "no_dialogs.h"
#include "ui/application.h"
#include "ui/main_window.h"
#include "ui/window_dialogs.h"
#include "window_jobs.h"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

using testing::NoDialogs;

// Looks the control up by object name and type together. A miss on either throws with the name, so
// callers dereference the result without a null check.
template <class T>
T* Child(QWidget& window, const char* name) {
  T* child = window.findChild<T*>(QString::fromUtf8(name));
  if (child == nullptr) throw std::runtime_error(std::string("no control ") + name);
  return child;
}

// Copies the text of each line, so a list taken before an edit stays as it was and can be compared
// with the document later. Colours are not part of the comparison.
QStringList TextOf(const IndexDocument& doc) {
  QStringList lines;
  for (std::size_t i = 0; i < doc.LineCount(); ++i) {
    lines.append(QString::fromStdU16String(doc.LineText(i)));
  }
  return lines;
}

// Null when the view's widget has no accessible interface or that interface offers no text
// editing, so callers check before use.
QAccessibleEditableTextInterface* EditableText(MainWindow& window) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(window.View().Widget());
  return iface == nullptr ? nullptr : iface->editableTextInterface();
}

// The TXT file of `lines`: UTF-16 little-endian with a byte-order mark, CR LF after each line.
QByteArray TxtBytes(const QStringList& lines) {
  QByteArray bytes("\xFF\xFE", 2);
  for (const QString& line : lines) {
    const QString text = line + QStringLiteral("\r\n");
    // size() counts UTF-16 units of two bytes each: "ab" with its CR LF is 4 units, so 8 bytes are
    // appended.
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
  }
  return bytes;
}

}  // namespace

// Both tests make a new window for each edit, so what one edit does cannot carry over to the next.
class WindowBusyEditTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<MainWindow> MakeWindow() {
    auto dialogs = std::make_unique<NoDialogs>();
    // The pointer is taken before the move hands ownership to the window. It refers to the dialogs
    // of the window made last and is valid only while that window lives.
    dialogs_ = dialogs.get();
    auto window = std::make_unique<MainWindow>(std::move(dialogs));
    // With no interval between repaints the run processes events at its steps, which lets zero
    // timers fire in the middle of it.
    window->SetRepaintInterval(std::chrono::milliseconds(0));
    window->show();
    return window;
  }

  QTemporaryDir home_;
  NoDialogs* dialogs_ = nullptr;

  // Each edit an accessible client can make, at the top and across half the text.
  const std::vector<std::pair<
      const char*, std::function<void(QAccessibleEditableTextInterface*, int characters)>>>
      edits_ = {
          {"insert at the top", [](auto* e, int) { e->insertText(0, QStringLiteral("X\n")); }},
          {"delete half", [](auto* e, int n) { e->deleteText(0, n / 2); }},
          {"replace", [](auto* e, int n) { e->replaceText(1, n / 3, QStringLiteral("Y")); }},
      };

 private slots:
  void initTestCase() {
    SetUpApplication();
    QVERIFY(home_.isValid());
    QDir::setCurrent(home_.path());
  }

  void DuringASave() {
    for (const auto& [name, edit] : edits_) {
      auto window = MakeWindow();
      IndexDocument& doc = window->View().Document();
      doc.Clear();
      doc.SetCurrentColor(kBlack);
      for (int i = 0; i < 200000; ++i) {
        doc.AppendLine(u"line " + Utf8ToText(std::to_string(i)));
      }
      // The one reference for both checks below: the document after the refused edit, and the
      // bytes of the saved file.
      const QStringList before = TextOf(doc);
      const QString output = home_.path() + QStringLiteral("/saved.txt");
      Child<QLineEdit>(*window, "OutputEdit")->setText(output);
      QAccessibleEditableTextInterface* text = EditableText(*window);
      QVERIFY(text != nullptr);
      // Counted once before the save. A refused edit leaves the text alone, so the count still
      // fits when the edit is repeated at the end.
      const int characters = QAccessible::queryAccessibleInterface(window->View().Widget())
                                 ->textInterface()
                                 ->characterCount();
      bool edited = false;
      // The shot waits for the next event processing, so it cannot run before the click below. The
      // edit is copied into the lambda by name because a structured binding cannot be captured by
      // reference before C++20.
      QTimer::singleShot(0, window.get(), [&, edit = edit] {
        edit(text, characters);
        edited = true;
      });
      QTest::mouseClick(Child<QPushButton>(*window, "SaveButton"), Qt::LeftButton);
      QVERIFY(testing::CommandsEnded());
      // Without this check the test would also pass if the timer had never fired.
      QVERIFY2(edited, name);
      QVERIFY2(dialogs_->shown.isEmpty(), qPrintable(dialogs_->shown.join('\n')));
      QCOMPARE(Child<QLabel>(*window, "StatusText")->text(), QStringLiteral("txt索引文件保存成功"));
      QVERIFY2(TextOf(doc) == before, name);
      QFile saved(output);
      QVERIFY(saved.open(QIODevice::ReadOnly));
      QVERIFY2(saved.readAll() == TxtBytes(before), name);
      // Once the save is over, the same edit goes through.
      edit(text, characters);
      // Shows that the edit does change an idle document, so the equality above comes from a
      // refusal and not from an edit without effect.
      QVERIFY2(TextOf(doc) != before, name);
    }
  }

  // Indexes one tree first undisturbed and then once per edit with edits fired into the run; each
  // disturbed result must have the same text as the undisturbed one.
  void DuringARun() {
    QTemporaryDir tree;
    for (int d = 0; d < 30; ++d) {
      const fs::path dir = fs::path(tree.path().toStdString()) / ("d" + std::to_string(d));
      fs::create_directories(dir);
      for (int f = 0; f < 20; ++f) std::ofstream(dir / ("f" + std::to_string(f) + ".txt"));
    }
    // The index without interference.
    auto quiet = MakeWindow();
    Child<QLineEdit>(*quiet, "RootEdit")->setText(tree.path());
    QTest::mouseClick(Child<QPushButton>(*quiet, "StartButton"), Qt::LeftButton);
    QVERIFY(testing::CommandsEnded());
    const QStringList expected = TextOf(quiet->View().Document());
    // 30 directories of 20 files give 600 file lines, and the summary and headers come on top. A
    // reference run that listed too little fails here.
    QVERIFY(expected.size() > 600);
    for (const auto& [name, edit] : edits_) {
      auto window = MakeWindow();
      Child<QLineEdit>(*window, "RootEdit")->setText(tree.path());
      QAccessibleEditableTextInterface* text = EditableText(*window);
      QVERIFY(text != nullptr);
      int edits = 0;
      // Edits at several moments of the run, while the document grows.
      std::function<void()> again = [&, edit = edit] {
        // Read anew for each shot because the document grows: at 900 characters the delete covers
        // 0 to 450 and the replacement 1 to 300.
        const int characters = QAccessible::queryAccessibleInterface(window->View().Widget())
                                   ->textInterface()
                                   ->characterCount();
        edit(text, characters);
        // Queues itself again until the fifth edit. The lambda refers to `again` and `edits` in
        // this scope, and a shot still pending is dropped with the window, its context object.
        if (++edits < 5) QTimer::singleShot(0, window.get(), again);
      };
      QTimer::singleShot(0, window.get(), again);
      QTest::mouseClick(Child<QPushButton>(*window, "StartButton"), Qt::LeftButton);
      QVERIFY(testing::CommandsEnded());
      // One edit is enough; a run that ends before all five have fired still counts.
      QVERIFY2(edits > 0, name);
      QCOMPARE(Child<QLabel>(*window, "StatusText")->text(), QStringLiteral("索引完毕"));
      QVERIFY2(TextOf(window->View().Document()) == expected, name);
    }
  }
};

QTEST_MAIN(WindowBusyEditTest)
#include "window_busy_edit_test.moc"
