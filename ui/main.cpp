#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quorvel"));
  QWidget window;
  window.setWindowTitle(QStringLiteral("Quorvel"));
  window.show();
  return QApplication::exec();
}
