/*
 * Typing in the field turns into terms for the searcher, whose results come back from its thread
 * through the event loop and are written into a second editor that takes the index view's place.
 * `wanted_` ties the two ends together: results of a search with another number are dropped.
 * `shown_` and `lineHits_` are replaced together, and opening a hit goes from the caret line
 * through `lineHits_` into `shown_`. The dialog at the end works apart from the panel: it opens
 * the catalogue anew for each listing or removal and shows errors in its own status label.
 */
#include "ui/catalogue_panel.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "index/text.h"
#include "platform/private_files.h"
#include "ui/index_editor.h"

namespace quorvel {
namespace {

// The most hits a search shows in the window.
constexpr std::int64_t kShownHits = 200000;
// The hits shown while a search still runs, as soon as they are found.
constexpr std::size_t kFirstHits = 200;

QString FromBytes(const std::string& bytes) {
  return QString::fromStdString(DisplayUtf8(bytes));
}

}  // namespace

CataloguePanel::CataloguePanel(CatalogueHooks hooks, QWidget* indexView, QWidget* resultsParent,
                               QWidget* parent)
    : QWidget(parent), hooks_(std::move(hooks)), indexView_(indexView) {
  setObjectName(QStringLiteral("CatalogueSearch"));
  setFixedHeight(27);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(2, 1, 2, 1);
  row->setSpacing(0);
  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("CatalogueSearchEdit"));
  field_->setAccessibleName(QStringLiteral("搜索索引库"));
  field_->setPlaceholderText(QStringLiteral("搜索索引库"));
  field_->setToolTip(
      QStringLiteral("输入即搜索所有加入索引库的索引：词（名称包含）、* ?、path:、ext:、size:、"
                     "modified:、file:、dir:、volume:、root:、!排除；Esc 返回索引"));
  field_->setClearButtonEnabled(true);
  row->addWidget(field_, 1);

  results_ = new IndexEditor(resultsParent);
  results_->setObjectName(QStringLiteral("CatalogueResults"));
  results_->setAccessibleName(QStringLiteral("索引库搜索结果"));
  // The results are generated text whose lines must keep matching `lineHits_`, so edits are
  // refused.
  results_->SetEditsRefused(true);
  results_->hide();
  results_->installEventFilter(this);
  field_->installEventFilter(this);

  searcher_ = std::make_unique<CatalogueSearcher>(
      [this](std::uint64_t search, const KeptHits& hits) {
        // The searcher calls this on its own thread, where widgets must not be touched. The hits
        // are copied into a queued call that runs on the panel's thread, and Qt drops the call if
        // the panel is destroyed first.
        QMetaObject::invokeMethod(
            this, [this, search, hits] { Show(search, hits); }, Qt::QueuedConnection);
      },
      kFirstHits, kShownHits);

  connect(field_, &QLineEdit::textChanged, this, &CataloguePanel::TextChanged);
}

CataloguePanel::~CataloguePanel() = default;

bool CataloguePanel::ShowsResults() const {
  // isHidden tells whether the view was hidden explicitly, so the answer does not depend on the
  // window itself being on the screen, as isVisible would.
  return !results_->isHidden();
}

void CataloguePanel::TextChanged(const QString& text) {
  const std::vector<std::string> terms = SearchFieldTerms(text.toStdString());
  // A text that yields no terms counts as an empty field: the index comes back and no search is
  // started.
  if (terms.empty()) {
    ShowIndex();
    return;
  }
  const std::string path = hooks_.Path();
  wanted_ = searcher_->Search(path, terms);
}

void CataloguePanel::ShowIndex() {
  searcher_->Cancel();
  // Cancelling does not take back results already queued in the event loop. With `wanted_` at 0
  // they no longer match and Show drops them.
  wanted_ = 0;
  // Read before hiding, because a hidden widget loses the focus and the index view would then not
  // get it back.
  const bool hadFocus = results_->hasFocus();
  results_->hide();
  indexView_->show();
  if (hadFocus) indexView_->setFocus();
  if (!field_->text().isEmpty()) {
    // Clearing the field emits textChanged, which would lead through TextChanged back into this
    // method.
    const QSignalBlocker quiet(field_);
    field_->clear();
  }
}

void CataloguePanel::Show(std::uint64_t search, const KeptHits& hits) {
  // Results can arrive after the next keystroke: if search 1 has queued its hits when search 2
  // starts, `wanted_` is 2 and those of 1 are dropped. Results that come while the window is busy
  // are dropped as well, not kept for later.
  if (search != wanted_ || hooks_.Busy()) return;
  if (hits.Error) {
    // Hits of an earlier search would otherwise stay on screen under the error text and could
    // still be opened.
    ShowHits(KeptHits{});
    hooks_.SetStatus(QString::fromStdString(*hits.Error));
    return;
  }
  ShowHits(hits);
  const QString count = QString::number(hits.Hits.size());
  hooks_.SetStatus(hits.Complete ? QStringLiteral("搜索完毕：%1 处").arg(count)
                                 : QStringLiteral("正在搜索：%1 处").arg(count));
}

void CataloguePanel::ShowHits(KeptHits hits, std::optional<std::size_t> caretHit) {
  shown_ = std::move(hits);
  // One entry for each line written into the results: the position of its hit in `shown_.Hits`, or
  // nothing for a line that is a header. OpenHit relies on both members coming from the same call.
  lineHits_ = FillHitLines(shown_, results_->Document());
  std::size_t caretLine = 0;
  if (caretHit) {
    for (std::size_t line = 0; line < lineHits_.size(); ++line) {
      if (lineHits_[line] == caretHit) caretLine = line;
    }
  }
  results_->SetCaret(TextPosition{caretLine, 0});
  results_->update();
  if (results_->isHidden()) {
    // The focus moves only if the index view had it. While the user types it is in the search
    // field and must stay there when the first hits appear.
    const bool hadFocus = indexView_->hasFocus();
    indexView_->hide();
    results_->show();
    if (hadFocus) results_->setFocus();
  }
}

void CataloguePanel::OpenHit() {
  if (!ShowsResults() || lineHits_.empty()) return;
  std::size_t line = std::min(results_->Caret().Line, lineHits_.size() - 1);
  while (!lineHits_[line] && line + 1 < lineHits_.size()) ++line;
  if (!lineHits_[line]) return;
  // Copied, as is the index below, because `shown_` is replaced by ShowHits further down while the
  // hit's directory and the index's root are still needed for the status text.
  const KeptHit hit = shown_.Hits[*lineHits_[line]];
  const CatalogueIndex* index = shown_.IndexOf(hit);
  if (index == nullptr) return;
  const CatalogueIndex held = *index;
  if (!held.AddedFrom.empty() && FileExists(held.AddedFrom)) {
    // The index view is brought back first, so that the saved index opens in a view that is shown
    // and the search is already stopped.
    ShowIndex();
    hooks_.OpenSavedIndex(held.AddedFrom, hit);
    return;
  }
  // No saved file to open: the hit's directory as the catalogue holds it.
  searcher_->Cancel();
  // A search still running could otherwise replace the directory listing with its own later
  // results.
  wanted_ = 0;
  try {
    Catalogue catalogue(hooks_.Path(), CatalogueAccess::Search);
    KeptHits directory = CatalogueDirectory(catalogue, held.Id, hit.Directory);
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < directory.Hits.size(); ++i) {
      // The entry is looked up by name to put the caret on it. If the directory no longer holds
      // that name, `at` stays empty and the caret goes to the first line.
      if (directory.Hits[i].Name == hit.Name) at = i;
    }
    // Taken before the listing is moved into ShowHits, after which its size can't be relied on.
    const QString count = QString::number(directory.Hits.size());
    ShowHits(std::move(directory), at);
    hooks_.SetStatus(
        QStringLiteral("索引库中的目录：%1（%2 项）")
            .arg(FromBytes(hit.Directory.empty() ? held.Root : held.Root + "/" + hit.Directory))
            .arg(count));
  } catch (const std::exception& error) {
    hooks_.SetStatus(QString::fromStdString(error.what()));
  }
}

bool CataloguePanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == results_ && event->type() == QEvent::MouseButtonDblClick) {
    OpenHit();
    return true;
  }
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (key->key() == Qt::Key_Escape && (watched == field_ || ShowsResults())) {
      const bool fromResults = watched == results_;
      ShowIndex();
      // ShowIndex passes on the focus only if the results had it at that moment; a key pressed in
      // the results puts it in the index view in any case.
      if (fromResults) indexView_->setFocus();
      return true;
    }
    if (enter && key->modifiers() == Qt::NoModifier && ShowsResults() &&
        (watched == field_ || watched == results_)) {
      OpenHit();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// The dialog of the catalogue's indexes.
class CatalogueDialog final : public QDialog {
 public:
  CatalogueDialog(QWidget* parent, std::string path, std::function<std::optional<QString>()> add)
      : QDialog(parent), path_(std::move(path)), add_(std::move(add)) {
    setObjectName(QStringLiteral("CatalogueDialog"));
    setWindowTitle(QStringLiteral("索引库"));
    setAccessibleName(QStringLiteral("索引库"));
    resize(720, 360);
    auto* column = new QVBoxLayout(this);
    auto* caption = new QLabel(QStringLiteral("索引库中的索引："), this);
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("CatalogueIndexList"));
    list_->setAccessibleName(QStringLiteral("索引库中的索引"));
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setHeaderLabels({QStringLiteral("编号"), QStringLiteral("卷标"),
                            QStringLiteral("根目录"), QStringLiteral("索引时间"),
                            QStringLiteral("文件数"), QStringLiteral("字节数"),
                            QStringLiteral("来自")});
    caption->setBuddy(list_);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("CatalogueDialogStatus"));
    status_->setWordWrap(true);
    auto* buttons = new QHBoxLayout;
    const auto button = [&](const char* name, const char* text) {
      auto* b = new QPushButton(QString::fromUtf8(text), this);
      b->setObjectName(QString::fromUtf8(name));
      b->setAccessibleName(QString::fromUtf8(text));
      // In a QDialog an auto-default button is pressed by Enter even when the focus is elsewhere,
      // so Enter in the list could add or delete an index.
      b->setAutoDefault(false);
      buttons->addWidget(b);
      return b;
    };
    QPushButton* addButton = button("AddToCatalogueButton", "加入当前索引");
    QPushButton* removeButton = button("RemoveFromCatalogueButton", "删除");
    buttons->addStretch(1);
    QPushButton* closeButton = button("CloseCatalogueButton", "关闭");
    column->addWidget(caption);
    column->addWidget(list_, 1);
    column->addWidget(status_);
    column->addLayout(buttons);
    connect(addButton, &QPushButton::clicked, this, [this] { Add(); });
    connect(removeButton, &QPushButton::clicked, this, [this] { Remove(); });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
    list_->installEventFilter(this);
    Fill();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == list_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
      Remove();
      return true;
    }
    return QDialog::eventFilter(watched, event);
  }

 private:
  // Rebuilds the list from the catalogue and overwrites the status text. If opening or reading
  // fails, the error replaces the count and the rows added before it stay.
  void Fill() {
    list_->clear();
    try {
      Catalogue catalogue(path_, CatalogueAccess::Search);
      for (const CatalogueIndex& index : catalogue.Indexes()) {
        auto* item = new QTreeWidgetItem(
            list_, {QString::number(index.Id), FromBytes(index.Label), FromBytes(index.Root),
                    QString::fromStdString(index.Walked), QString::number(index.Files),
                    QString::fromStdString(index.Bytes), FromBytes(index.AddedFrom)});
        // Remove takes the number from here, so it does not depend on the text or format of the
        // column.
        item->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(index.Id));
      }
      status_->setText(QStringLiteral("%1 个索引").arg(list_->topLevelItemCount()));
    } catch (const std::exception& error) {
      status_->setText(QString::fromStdString(error.what()));
    }
    if (list_->topLevelItemCount() > 0) list_->setCurrentItem(list_->topLevelItem(0));
    for (int i = 0; i < list_->columnCount(); ++i) list_->resizeColumnToContents(i);
  }
  void Add() {
    const std::optional<QString> error = add_();
    // Fill writes the status label, so the error of adding is set after it; the other way round it
    // would be lost at once.
    Fill();
    if (error) status_->setText(*error);
  }
  void Remove() {
    std::vector<std::int64_t> ids;
    for (const QTreeWidgetItem* item : list_->selectedItems()) {
      ids.push_back(item->data(0, Qt::UserRole).toLongLong());
    }
    // With no row selected the catalogue is not opened for change at all.
    if (ids.empty()) return;
    try {
      Catalogue catalogue(path_, CatalogueAccess::Change);
      catalogue.Remove(ids);
      Fill();
    } catch (const std::exception& error) {
      status_->setText(QString::fromStdString(error.what()));
    }
  }

  std::string path_;
  std::function<std::optional<QString>()> add_;
  QTreeWidget* list_ = nullptr;
  QLabel* status_ = nullptr;
};

void ShowCatalogueDialog(QWidget* parent, const std::string& path,
                         std::function<std::optional<QString>()> add) {
  auto* dialog = new CatalogueDialog(parent, path, std::move(add));
  // The call returns while the dialog is still open, so nobody is left to delete it and it deletes
  // itself on closing. `add` is kept until then, and whatever it captures must live as long.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
}

}  // namespace quorvel
