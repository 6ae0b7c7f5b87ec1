#include "ui/application.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace quorvel {

void SetUpApplication() {
  QApplication::setApplicationName(QStringLiteral("Quorvel"));
  // No display name: Qt would append it to every window's title ("关于 — Quorvel"), and the
  // captions are exactly the window's own.
  // The icon of every window, the one the desktop entry names.
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/quorvel/quorvel.png")));
  QGuiApplication::setDesktopFileName(QStringLiteral("quorvel"));
  const QString song = QStringLiteral("宋体");
  const QString notoSerif = QStringLiteral("Noto Serif CJK SC");
  if (!QFont::substitutes(song).contains(notoSerif)) QFont::insertSubstitution(song, notoSerif);
  // The program speaks Chinese whatever the locale, and so do Qt's own texts (dialogs, standard
  // buttons, context menus). Without the translations installed they stay in English.
  // Qt's own numbers and dates (the file dialogs' sizes and times) follow Chinese too.
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  static QTranslator qtTexts;
  static const bool translated = qtTexts.load(QStringLiteral("qtbase_zh_CN"),
                                              QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
                                 QCoreApplication::installTranslator(&qtTexts);
  (void)translated;
}

}  // namespace quorvel
