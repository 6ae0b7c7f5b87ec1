#pragma once

#include <QString>
#include <climits>
#include <cstddef>
#include <string_view>

// Conversions between the store's texts and counts and Qt's, shared by the parts of the view.
namespace quorvel {

// A copy of `text` as a QString (both are UTF-16).
inline QString ToQString(std::u16string_view text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

// A copy of the UTF-8 `text` as a QString; bytes that are not UTF-8 become U+FFFD.
inline QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A view of `text`'s units, valid while `text` lives unchanged.
inline std::u16string_view ToU16View(const QString& text) {
  return std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                             static_cast<std::size_t>(text.size()));
}

// A count as Qt takes it, INT_MAX for a count beyond.
inline int ToInt(std::size_t value) {
  return value > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

// A coordinate or index as a count, 0 for a negative one.
inline std::size_t ToSize(int value) {
  return value < 0 ? 0 : static_cast<std::size_t>(value);
}

}  // namespace quorvel
