#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

namespace quorvel::testing {

// The lines of the TXT index file at `path` (UTF-16 little-endian after a byte-order mark, CR LF
// after each line), or one line that says what is wrong: "<cannot open>", "<no byte-order mark>",
// "<no final CR LF>".
inline QStringList ReadTxt(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {QStringLiteral("<cannot open>")};
  const QByteArray bytes = file.readAll();
  if (!bytes.startsWith("\xff\xfe")) return {QStringLiteral("<no byte-order mark>")};
  QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2),
                                    (bytes.size() - 2) / 2);
  if (!text.endsWith(QStringLiteral("\r\n"))) return {QStringLiteral("<no final CR LF>")};
  text.chop(2);
  return text.split(QStringLiteral("\r\n"));
}

}  // namespace quorvel::testing
