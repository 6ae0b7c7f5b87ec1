#include "ui/application.h"

#include <QApplication>
#include <QFont>
#include <QIcon>

namespace quorvel {

void SetUpApplication() {
  QApplication::setApplicationName(QStringLiteral("Quorvel"));
  QApplication::setApplicationDisplayName(QStringLiteral("Quorvel"));
  // The icon of every window, the one the desktop entry names.
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/quorvel/quorvel.png")));
  QGuiApplication::setDesktopFileName(QStringLiteral("quorvel"));
  const QString song = QStringLiteral("宋体");
  const QString notoSerif = QStringLiteral("Noto Serif CJK SC");
  if (!QFont::substitutes(song).contains(notoSerif)) QFont::insertSubstitution(song, notoSerif);
}

}  // namespace quorvel
