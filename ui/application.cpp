#include "ui/application.h"

#include <QApplication>
#include <QFont>

namespace quorvel {

void SetUpApplication() {
  QApplication::setApplicationName(QStringLiteral("Quorvel"));
  QApplication::setApplicationDisplayName(QStringLiteral("Quorvel"));
  const QString song = QStringLiteral("宋体");
  const QString notoSerif = QStringLiteral("Noto Serif CJK SC");
  if (!QFont::substitutes(song).contains(notoSerif)) QFont::insertSubstitution(song, notoSerif);
}

}  // namespace quorvel
