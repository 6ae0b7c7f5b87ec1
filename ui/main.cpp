#include <QApplication>
#include <cstring>
#include <iostream>

#include "platform/save_cleanup.h"
#include "ui/application.h"
#include "ui/main_window.h"
#include "ui/window_dialogs.h"

namespace {

// True when Qt has a display to open the window on: an X or Wayland display named in the
// environment, or a platform chosen by the user (QT_QPA_PLATFORM, -platform). Without one Qt
// would abort with its plugin message.
bool DisplayGiven(int argc, char** argv) {
  if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
      !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    return true;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (!DisplayGiven(argc, argv)) {
    std::cerr << "quorvel: no display for the window (DISPLAY and WAYLAND_DISPLAY are unset); "
                 "index from the command line with quorvel-index --root-dir DIR (see "
                 "quorvel-index --help)\n";
    return 1;
  }
  // A window ended by a signal during a save leaves no temporary file behind.
  quorvel::RemoveTempFilesOnSignals();
  QApplication app(argc, argv);
  quorvel::SetUpApplication();
  quorvel::MainWindow window(quorvel::CreateStandardDialogs());
  window.show();
  return QApplication::exec();
}
