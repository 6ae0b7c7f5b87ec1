#include "ui/about_box.h"

#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "index/readme_text.h"
#include "platform/version_note.h"

namespace quorvel {
namespace {

constexpr int kClientWidth = 444;
constexpr int kClientHeight = 380;
constexpr int kPanelHeight = 121;

// A label placed like the designed form, named and announced by its caption.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QRect& place) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setAccessibleName(text);
  label->setGeometry(place);
  return label;
}

}  // namespace

AboutBox::AboutBox(QWidget* owner, std::string lastDir, const ErrorReporter& reportError)
    : QDialog(owner), lastDir_(std::move(lastDir)) {
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(QStringLiteral("关于"));
  setAccessibleName(windowTitle());
  setFixedSize(kClientWidth, kClientHeight);
  setSizeGripEnabled(false);
  QFont boxFont(QStringLiteral("宋体"));
  boxFont.setPixelSize(15);
  setFont(boxFont);

  Panel = new QFrame(this);
  Panel->setObjectName(QStringLiteral("Panel"));
  // A lowered outer and a raised inner bevel: Qt draws exactly that as a sunken box.
  Panel->setFrameStyle(QFrame::Box | QFrame::Sunken);
  Panel->setGeometry(0, 0, kClientWidth, kPanelHeight);

  ProgramIcon = new QLabel(Panel);
  ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
  ProgramIcon->setAccessibleName(QStringLiteral("Quorvel"));
  ProgramIcon->setGeometry(8, 8, 82, 87);
  ProgramIcon->setScaledContents(true);
  ProgramIcon->setPixmap(QPixmap(QStringLiteral(":/quorvel/quorvel.png")));

  ProgramName = MakeLabel(Panel, "ProgramName", QStringLiteral("Quorvel"), QRect(96, 8, 137, 22));
  Version = MakeLabel(Panel, "Version", QString(), QRect(239, 8, 178, 22));
  Tagline = MakeLabel(Panel, "Tagline", QStringLiteral("目录树彩色索引"), QRect(96, 36, 120, 36));
  Tagline->setWordWrap(true);
  Tagline->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  FormatsNote =
      MakeLabel(Panel, "FormatsNote", QStringLiteral("可存为三种格式"), QRect(96, 74, 113, 21));
  // The heading's glyphs start at 101 as in the designed form; the Song face here has a taller
  // line than the designed one, so the label starts higher and holds its text at the top, clear
  // of the panel's bevel.
  ReadmeCaption =
      MakeLabel(Panel, "ReadmeCaption", QStringLiteral("版本说明："), QRect(8, 97, 120, 21));
  ReadmeCaption->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  OKButton = new QPushButton(QStringLiteral("ok"), this);
  OKButton->setObjectName(QStringLiteral("OKButton"));
  OKButton->setAccessibleName(OKButton->text());
  OKButton->setGeometry(356, 80, 80, 35);
  OKButton->setDefault(true);
  OKButton->raise();  // over the right end of the panel
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

  ReadmeText = new QPlainTextEdit(this);
  ReadmeText->setObjectName(QStringLiteral("ReadmeText"));
  ReadmeText->setAccessibleName(ReadmeCaption->text());
  ReadmeText->setGeometry(0, kPanelHeight, kClientWidth, kClientHeight - kPanelHeight);
  ReadmeText->setReadOnly(true);
  ReadmeText->setLineWrapMode(QPlainTextEdit::NoWrap);
  ReadmeText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  ReadmeText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  ReadmeCaption->setBuddy(ReadmeText);

  // Centred on the screen of the owner (or the primary screen), not over the owner.
  const QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    move(screen->availableGeometry().center() - QPoint(kClientWidth / 2, kClientHeight / 2));
  }

  try {
    LoadVersionAndReadme();
  } catch (const std::exception& e) {
    reportError(e);
  }
}

void AboutBox::LoadVersionAndReadme() {
  Version->setText(QStringLiteral("版本：") + GetBuildInfo());
  Version->setAccessibleName(Version->text());
  std::u16string text = LoadReadmeText(lastDir_);
  ReadmeText->clear();
  pending_ = std::move(text);
  sliceAt_ = 0;
  AppendTextSlice();
}

void AboutBox::AppendTextSlice() {
  if (!TextLoading()) return;
  const std::size_t size = pending_.size();
  std::size_t end = std::min(size, sliceAt_ + kTextSlice);
  // End after a line break within a few slices; a longer line is cut, but never inside a
  // surrogate pair.
  const std::size_t limit = std::min(size, sliceAt_ + 16 * kTextSlice);
  while (end < limit && pending_[end - 1] != u'\n') ++end;
  if (end < size && QChar::isHighSurrogate(pending_[end - 1])) ++end;
  QTextCursor cursor(ReadmeText->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(
      QString::fromUtf16(pending_.data() + sliceAt_, static_cast<qsizetype>(end - sliceAt_)));
  sliceAt_ = end;
  if (TextLoading()) {
    QTimer::singleShot(0, this, &AboutBox::AppendTextSlice);
  } else {
    pending_ = std::u16string();
    sliceAt_ = 0;
  }
}

QString AboutBox::GetBuildInfo() const {
  return QString::fromStdString(OwnFileVersionText());
}

}  // namespace quorvel
