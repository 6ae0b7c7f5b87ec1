// The captions a window manager reads: each window's _NET_WM_NAME on an X server of the test's
// own (Xvfb), as xprop reports it. Qt appends the application's display name to the title it
// hands the X server when one is set; the captions must come through unchanged.
#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <optional>

#include "ui/application.h"
#include "ui/main_window.h"
#include "ui/window_dialogs.h"
#include "window_jobs.h"

using namespace quorvel;

namespace {

// The window's _NET_WM_NAME as the X server holds it, or an empty text.
QString WindowManagerName(QWidget& window) {
  QProcess xprop;
  xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window.winId()),
                                        QStringLiteral("_NET_WM_NAME")});
  if (!xprop.waitForFinished()) return {};
  // _NET_WM_NAME(UTF8_STRING) = "关于"
  const QString line = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
  const qsizetype open = line.indexOf(QLatin1Char('"'));
  if (open < 0 || !line.endsWith(QLatin1Char('"'))) return line;
  return line.mid(open + 1, line.size() - open - 2);
}

// Runs `look` on the modal window once it is open (and mapped), then closes it. A box of a job's
// report opens once the window has taken the report: it is looked for for up to `tries` turns
// of the event loop.
void WhenOpen(std::function<void(QWidget&)> look, int tries = 10000) {
  QTimer::singleShot(0, qApp, [look, tries] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr && tries > 0) {
      WhenOpen(look, tries - 1);
      return;
    }
    if (modal == nullptr) {
      QFAIL("no dialog open");
      return;
    }
    if (!QTest::qWaitForWindowExposed(modal)) qWarning("the dialog was not exposed");
    look(*modal);
    modal->close();
  });
}

}  // namespace

class WindowCaptionsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { SetUpApplication(); }

  void Captions() {
    QTemporaryDir home;
    QDir::setCurrent(home.path());
    MainWindow window(CreateStandardDialogs());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(WindowManagerName(window), QStringLiteral("Quorvel"));

    QString about;
    WhenOpen([&](QWidget& box) { about = WindowManagerName(box); });
    window.findChild<QPushButton*>(QStringLiteral("AboutButton"))->click();
    QCOMPARE(about, QStringLiteral("关于"));

    QString save;
    WhenOpen([&](QWidget& dialog) { save = WindowManagerName(dialog); });
    window.findChild<QPushButton*>(QStringLiteral("ChooseOutputButton"))->click();
    QCOMPARE(save, QStringLiteral("哈哈哈哈"));

    // The refused root's notice, and an error box.
    QString notice;
    int noticeWidth = 0;
    WhenOpen([&](QWidget& box) {
      notice = WindowManagerName(box);
      noticeWidth = box.width();
    });
    window.findChild<QLineEdit*>(QStringLiteral("RootEdit"))
        ->setText(home.path() + QStringLiteral("/missing"));
    window.findChild<QPushButton*>(QStringLiteral("StartButton"))->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(notice, QStringLiteral("Quorvel"));
    QVERIFY2(noticeWidth >= 240, qPrintable(QString::number(noticeWidth)));

    QString error;
    WhenOpen([&](QWidget& box) { error = WindowManagerName(box); });
    CreateStandardDialogs()->ShowError(&window, QStringLiteral("File access denied."));
    QCOMPARE(error, QStringLiteral("Quorvel"));
  }
};

// LeakSanitizer (CI's sanitizer run): libdbus, which Qt's X11 platform opens for the desktop's
// services, keeps a buffer for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}

// Starts an X server of its own (Xvfb picks a free display) and runs the tests on it; without
// Xvfb and xprop the test cannot see what a window manager sees and fails.
int main(int argc, char** argv) {
  if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
      QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()) {
    qCritical("Xvfb and xprop are needed (tools/install-deps.sh installs them)");
    return 1;
  }
  QProcess xvfb;
  xvfb.start(QStringLiteral("Xvfb"),
             {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
              QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
              QStringLiteral("tcp")});
  if (!xvfb.waitForReadyRead(20000)) {
    qCritical("Xvfb did not start");
    return 1;
  }
  const QByteArray display = ":" + xvfb.readLine().trimmed();
  setenv("DISPLAY", display.constData(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  int result = 0;
  {
    QApplication app(argc, argv);
    WindowCaptionsTest test;
    result = QTest::qExec(&test, argc, argv);
  }
  xvfb.terminate();
  xvfb.waitForFinished();
  return result;
}

#include "window_captions_test.moc"
