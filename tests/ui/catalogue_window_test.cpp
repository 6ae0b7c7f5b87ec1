// The window's catalogue through key events: "索引库" adds the window's index and lists and
// removes indexes; typing in the search field shows the hits in the index's look in the view's
// place and the status "搜索完毕：N 处"; Esc brings the index back; Enter opens a hit (its saved
// index at its line, or its directory from the catalogue). The catalogue is a scratch
// XDG_DATA_HOME's.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <fstream>
#include <memory>

#include "no_dialogs.h"
#include "ui/application.h"
#include "ui/index_editor.h"
#include "ui/main_window.h"
#include "window_jobs.h"

namespace quorvel {

using testing::NoDialogs;

class CatalogueWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    SetUpApplication();
    QVERIFY(dir_.isValid());
    qputenv("XDG_DATA_HOME", dir_.filePath(QStringLiteral("data")).toUtf8());
    for (const char* name : {"saved/top.txt", "saved/sub/需要的文件.txt", "saved/sub/other.md",
                             "walked/walked-需要的.txt", "walked/more/zz.bin"}) {
      const QString path = dir_.filePath(QString::fromUtf8(name));
      QVERIFY(QDir().mkpath(QFileInfo(path).path()));
      std::ofstream(path.toStdString()) << "12345";
    }
    saved_ = dir_.filePath(QStringLiteral("saved.jsonl"));
    QProcess index;
    index.start(QStringLiteral(QUORVEL_INDEX_BINARY),
                {QStringLiteral("--root-dir"), dir_.filePath(QStringLiteral("saved")),
                 QStringLiteral("--output-format"), QStringLiteral("jsonl"),
                 QStringLiteral("--output-path"), saved_});
    QVERIFY(index.waitForFinished(30000));
    QCOMPARE(index.exitCode(), 0);
  }

  void init() {
    auto dialogs = std::make_unique<NoDialogs>();
    dialogs_ = dialogs.get();
    window_ = std::make_unique<MainWindow>(std::move(dialogs));
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  void cleanup() { window_.reset(); }

  void TheWholeWayThroughKeys() {
    QCOMPARE(MainWindow::CataloguePath(),
             dir_.filePath(QStringLiteral("data/quorvel/catalogue.sqlite")).toStdString());
    // The opened saved index, then a walk, each added through the dialog.
    dialogs_->openAnswer = saved_;
    Press("OpenIndex");
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("索引已打开"));
    QCOMPARE(AddThroughDialog(), 1);
    Field("RootEdit")->setText(dir_.filePath(QStringLiteral("walked")));
    Press("StartButton");
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(AddThroughDialog(), 2);
    QCOMPARE(dialogs_->errors, QStringList());

    // Typing searches; the hits replace the view.
    auto* field = Field("CatalogueSearchEdit");
    auto* results = window_->findChild<IndexEditor*>(QStringLiteral("CatalogueResults"));
    QVERIFY(results != nullptr);
    QVERIFY(results->isHidden());
    field->setFocus();
    Type(field, QStringLiteral("需要"));
    QTRY_COMPARE(Status(), QStringLiteral("搜索完毕：2 处"));
    QVERIFY(!results->isHidden());
    QVERIFY(window_->View().Widget()->isHidden());
    IndexDocument& doc = results->Document();
    QCOMPARE(doc.LineCount(), 4U);
    QCOMPARE(doc.LineRuns(0).front().RunColor, kRed);
    QCOMPARE(doc.LineRuns(1).front().RunColor, kBlack);
    QVERIFY(Text(doc, 1).startsWith(dir_.filePath(QStringLiteral("saved/sub/需要的文件.txt"))));
    QVERIFY(Text(doc, 3).startsWith(dir_.filePath(QStringLiteral("walked/walked-需要的.txt"))));
    // A further key narrows the search.
    Type(field, QStringLiteral("的文"));
    QTRY_COMPARE(Status(), QStringLiteral("搜索完毕：1 处"));
    QCOMPARE(results->Document().LineCount(), 2U);

    // Esc brings the index back (the opened-then-walked one), the field empty.
    const QString indexFirstLine = Text(window_->View().Document(), 0);
    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(results->isHidden());
    QVERIFY(!window_->View().Widget()->isHidden());
    QCOMPARE(field->text(), QString());
    QCOMPARE(Text(window_->View().Document(), 0), indexFirstLine);

    // Enter opens the first hit: from the saved index, that file at the hit's line.
    Type(field, QStringLiteral("需要"));
    QTRY_COMPARE(Status(), QStringLiteral("搜索完毕：2 处"));
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(dialogs_->errors, QStringList());
    QCOMPARE(Status(), QStringLiteral("索引已打开"));
    QVERIFY(results->isHidden());
    auto* view = qobject_cast<IndexEditor*>(window_->View().Widget());
    QVERIFY(view != nullptr);
    QVERIFY(Text(view->Document(), view->Caret().Line).contains(QStringLiteral("需要的文件.txt")));

    // The walked index's hit has no saved file: its directory from the catalogue, at the hit.
    Type(field, QStringLiteral("walked-"));
    QTRY_COMPARE(Status(), QStringLiteral("搜索完毕：1 处"));
    results->setFocus();
    QTest::keyClick(results, Qt::Key_Down);
    QTest::keyClick(results, Qt::Key_Return);
    QVERIFY(testing::CommandsEnded());
    QVERIFY(!results->isHidden());
    QVERIFY(Status().startsWith(QStringLiteral("索引库中的目录：")));
    QStringList shown;
    for (std::size_t i = 1; i < results->Document().LineCount(); ++i) {
      shown << Text(results->Document(), i).section(QStringLiteral("  "), 0, 0);
    }
    const QString walked = dir_.filePath(QStringLiteral("walked"));
    QCOMPARE(shown, (QStringList{walked + QStringLiteral("/walked-需要的.txt"),
                                 walked + QStringLiteral("/more")}));
    QCOMPARE(results->Caret().Line, 1U);
    QTest::keyClick(results, Qt::Key_Escape);
    QVERIFY(results->isHidden());

    // Remove through the dialog: the first index goes, its hits with it.
    QDialog* dialog = OpenDialog();
    auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("CatalogueIndexList"));
    QCOMPARE(list->topLevelItemCount(), 2);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(list->topLevelItemCount(), 1);
    QCOMPARE(list->topLevelItem(0)->text(2), walked);
    QTest::keyClick(dialog->findChild<QPushButton*>(QStringLiteral("CloseCatalogueButton")),
                    Qt::Key_Space);
    QTRY_VERIFY(window_->findChild<QDialog*>(QStringLiteral("CatalogueDialog")) == nullptr);
    field->setFocus();
    Type(field, QStringLiteral("需要"));
    QTRY_COMPARE(Status(), QStringLiteral("搜索完毕：1 处"));
  }

  // A search that finds nothing, and a malformed term, say so; the window's controls are named.
  void NothingFoundAndBadTerms() {
    auto* field = Field("CatalogueSearchEdit");
    QCOMPARE(field->accessibleName(), QStringLiteral("搜索索引库"));
    QCOMPARE(Child<QPushButton>("CatalogueButton")->accessibleName(), QStringLiteral("索引库"));
    field->setFocus();
    Type(field, QStringLiteral("nothing-like-this"));
    QTRY_COMPARE(Status(), QStringLiteral("搜索完毕：0 处"));
    field->clear();
    Type(field, QStringLiteral("size:>abc"));
    QTRY_VERIFY(Status().contains(QStringLiteral("size:>abc")));
  }

 private:
  template <typename T>
  T* Child(const char* name) {
    T* child = window_->findChild<T*>(QString::fromUtf8(name));
    if (child == nullptr) qFatal("no child %s", name);
    return child;
  }
  QLineEdit* Field(const char* name) { return Child<QLineEdit>(name); }
  // Types `text` a key a character, as an input method would give Chinese ones.
  static void Type(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QApplication::sendEvent(widget, &press);
      QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
      QApplication::sendEvent(widget, &release);
    }
  }
  void Press(const char* name) {
    auto* button = Child<QPushButton>(name);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
  }
  QString Status() { return Child<QLabel>("StatusText")->text(); }
  static QString Text(const IndexDocument& doc, std::size_t line) {
    return QString::fromStdU16String(doc.LineText(line));
  }
  QDialog* OpenDialog() {
    Press("CatalogueButton");
    QDialog* dialog = nullptr;
    [&] { QTRY_VERIFY((dialog = window_->findChild<QDialog*>("CatalogueDialog")) != nullptr); }();
    return dialog;
  }
  // Adds the window's index in the dialog and closes it; the number of indexes listed.
  int AddThroughDialog() {
    QDialog* dialog = OpenDialog();
    if (dialog == nullptr) return -1;
    auto* add = dialog->findChild<QPushButton*>(QStringLiteral("AddToCatalogueButton"));
    add->setFocus();
    QTest::keyClick(add, Qt::Key_Space);
    const int count =
        dialog->findChild<QTreeWidget*>(QStringLiteral("CatalogueIndexList"))->topLevelItemCount();
    QTest::keyClick(dialog, Qt::Key_Escape);
    QTest::qWait(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return count;
  }

  QTemporaryDir dir_;
  QString saved_;
  NoDialogs* dialogs_ = nullptr;
  std::unique_ptr<MainWindow> window_;
};

}  // namespace quorvel

QTEST_MAIN(quorvel::CatalogueWindowTest)
#include "catalogue_window_test.moc"
