/*
 * Writes one clipboard entry with two forms of the same text, plain and colour runs, and reads
 * them back together. The plain text decides: without it nothing is returned, and runs count only
 * if they decode against it.
 */
#include "ui/editor_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <memory>

#include "editor/edit_commands.h"
#include "ui/clipboard_colours.h"
#include "ui/view_text.h"

namespace quorvel {

void PutOnClipboard(const RichText& text) {
  auto clip = std::make_unique<QMimeData>();
  clip->setText(ToQString(text.Text));
  clip->setData(QString::fromLatin1(kColourRunsMime),
                QByteArray::fromStdString(EncodeColourRuns(text.Runs)));
  QGuiApplication::clipboard()->setMimeData(clip.release());  // the clipboard owns it
}

std::optional<RichText> ReadClipboard() {
  const QString text = QGuiApplication::clipboard()->text();
  if (text.isEmpty()) return std::nullopt;
  RichText out{DocumentText(ToU16View(text)), {}};
  // Text copied in a view keeps its colours; other text takes the colour at the caret.
  const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
  const QString format = QString::fromLatin1(kColourRunsMime);
  if (clip != nullptr && clip->hasFormat(format)) {
    std::optional<std::vector<ColorRun>> runs =
        DecodeColourRuns(clip->data(format).toStdString(), out.Text.size());
    if (runs) out.Runs = std::move(*runs);
  }
  return out;
}

bool ClipboardHasText() {
  return !QGuiApplication::clipboard()->text().isEmpty();
}

}  // namespace quorvel
