#include <QApplication>

#include "platform/save_cleanup.h"
#include "ui/application.h"
#include "ui/main_window.h"
#include "ui/window_dialogs.h"

int main(int argc, char** argv) {
  // A window ended by a signal during a save leaves no temporary file behind.
  quorvel::RemoveTempFilesOnSignals();
  QApplication app(argc, argv);
  quorvel::SetUpApplication();
  quorvel::MainWindow window(quorvel::CreateStandardDialogs());
  window.show();
  return QApplication::exec();
}
