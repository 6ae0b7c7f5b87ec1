// The index view on QPlainTextEdit: one text block per line, each character's colour in its
// character format. It holds indexes of up to a few hundred thousand lines comfortably.
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "ui/index_view.h"

namespace quorvel {
namespace {

QString ToQString(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string ToU16(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                        static_cast<std::size_t>(text.size()));
}

QTextCharFormat FormatOf(Color color) {
  QTextCharFormat format;
  if (!color.Automatic) format.setForeground(QColor(color.Red, color.Green, color.Blue));
  return format;
}

Color ColorOf(const QTextCharFormat& format) {
  if (!format.hasProperty(QTextFormat::ForegroundBrush) ||
      format.foreground().style() == Qt::NoBrush) {
    return kAutomaticColor;
  }
  const QColor color = format.foreground().color();
  return Color::Rgb(static_cast<std::uint8_t>(color.red()),
                    static_cast<std::uint8_t>(color.green()),
                    static_cast<std::uint8_t>(color.blue()));
}

class PlainTextIndexView final : public IndexView, public IndexDocument {
 public:
  explicit PlainTextIndexView(QWidget* parent)
      : edit_(new QPlainTextEdit(parent)), doc_(edit_->document()) {
    edit_->setObjectName(QStringLiteral("RichEdit1"));
    edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A user's edit can empty the document; a document of no text then holds no line.
    QObject::connect(doc_, &QTextDocument::contentsChanged, edit_, [this] {
      if (!programEdit_) empty_ = doc_->characterCount() <= 1;
    });
    BeginRun();
    AppendLine(u"目录文件：");
    EndRun();
  }

  QWidget* Widget() override { return edit_; }
  IndexDocument& Document() override { return *this; }

  void BeginRun() override {
    doc_->setUndoRedoEnabled(false);
    edit_->setUpdatesEnabled(false);
  }
  void EndRun() override {
    edit_->setUpdatesEnabled(true);
    doc_->setUndoRedoEnabled(true);
  }

  void Clear() override {
    const ProgramEdit edit(*this);
    doc_->clear();
    empty_ = true;
  }
  void SetPlainText(bool on) override { plainText_ = on; }
  bool PlainText() const override { return plainText_; }
  void SetCurrentColor(Color color) override { current_ = color; }

  void AppendLine(std::u16string_view text) override {
    const ProgramEdit edit(*this);
    QTextCursor cursor(doc_);
    cursor.movePosition(QTextCursor::End);
    Append(cursor, text, FormatOf(current_));
  }

  void AppendLines(const TextLines& lines) override {
    if (lines.Empty()) return;
    const ProgramEdit edit(*this);
    QTextCursor cursor(doc_);
    cursor.movePosition(QTextCursor::End);
    const QTextCharFormat format = FormatOf(current_);
    cursor.beginEditBlock();
    for (std::size_t i = 0; i < lines.Count(); ++i) Append(cursor, lines[i], format);
    cursor.endEditBlock();
  }

  void InsertFirstLine(std::u16string_view text) override {
    if (empty_) {
      AppendLine(text);
      return;
    }
    const ProgramEdit edit(*this);
    const QTextCharFormat format = FormatOf(current_);
    QTextCursor cursor(doc_);
    cursor.beginEditBlock();
    // The new block after the cursor takes over the first line's text; it gets that line's own
    // format, and the first block, now empty, becomes the new line.
    const QTextBlock first = doc_->firstBlock();
    cursor.insertBlock(first.blockFormat(), first.charFormat());
    cursor.setPosition(0);
    cursor.setBlockCharFormat(format);
    cursor.insertText(ToQString(text), format);
    cursor.endEditBlock();
  }

  std::size_t LineCount() const override {
    return empty_ ? 0 : static_cast<std::size_t>(doc_->blockCount());
  }

  std::u16string LineText(std::size_t i) const override { return ToU16(Block(i).text()); }

  std::vector<ColorRun> LineRuns(std::size_t i) const override {
    const QTextBlock block = Block(i);
    std::vector<ColorRun> runs;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid() || fragment.length() == 0) continue;
      const Color color = ColorOf(fragment.charFormat());
      const auto length = static_cast<std::size_t>(fragment.length());
      if (!runs.empty() && runs.back().RunColor == color) {
        runs.back().Length += length;
      } else {
        runs.push_back(ColorRun{length, color});
      }
    }
    if (runs.empty()) runs.push_back(ColorRun{0, ColorOf(block.charFormat())});
    return runs;
  }

 private:
  // Marks the changes the program makes, as opposed to the user's edits.
  class ProgramEdit {
   public:
    explicit ProgramEdit(PlainTextIndexView& view) : view_(view) { view_.programEdit_ = true; }
    ~ProgramEdit() { view_.programEdit_ = false; }
    ProgramEdit(const ProgramEdit&) = delete;
    ProgramEdit& operator=(const ProgramEdit&) = delete;

   private:
    PlainTextIndexView& view_;
  };

  // Appends a line at `cursor` (the end): into the one empty block of an empty document, else as
  // a new block.
  void Append(QTextCursor& cursor, std::u16string_view text, const QTextCharFormat& format) {
    if (empty_) {
      cursor.setBlockCharFormat(format);
      empty_ = false;
    } else {
      cursor.insertBlock(QTextBlockFormat(), format);
    }
    if (!text.empty()) cursor.insertText(ToQString(text), format);
  }

  QTextBlock Block(std::size_t i) const { return doc_->findBlockByNumber(static_cast<int>(i)); }

  QPlainTextEdit* edit_;
  QTextDocument* doc_;
  bool empty_ = true;
  bool programEdit_ = false;
  bool plainText_ = false;
  Color current_ = kAutomaticColor;
};

}  // namespace

std::unique_ptr<IndexView> CreateIndexView(QWidget* parent) {
  return std::make_unique<PlainTextIndexView>(parent);
}

}  // namespace quorvel
