#include <QApplication>

#include "ui/application.h"
#include "ui/main_window.h"
#include "ui/window_dialogs.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  quorvel::SetUpApplication();
  quorvel::TForm1 window(quorvel::CreateStandardDialogs());
  window.show();
  return QApplication::exec();
}
