#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <fstream>
#include <string>

namespace quorvel::testing {

// The bytes of the file at `path`, or "<cannot open>" when it cannot be opened.
inline QByteArray ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray("<cannot open>");
  return file.readAll();
}

// Writes `bytes` as the whole file at `path`.
inline void WriteFile(const QString& path, const std::string& bytes) {
  std::ofstream(path.toStdString(), std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace quorvel::testing
