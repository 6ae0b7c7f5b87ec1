#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue_searcher.h"

class QLineEdit;

namespace quorvel {

class IndexEditor;

// What the catalogue's controls ask of the window.
struct CatalogueHooks {
  // The catalogue searched and changed ($XDG_DATA_HOME/quorvel/catalogue.sqlite unless set).
  std::function<std::string()> Path;
  // Shows a text in the status bar.
  std::function<void(const QString&)> SetStatus;
  // True while a run or a save works: results that come then are not shown.
  std::function<bool()> Busy;
  // Opens the saved index `file` in the view, at the line of the entry `hit`.
  std::function<void(const std::string& file, const KeptHit& hit)> OpenSavedIndex;
};

// The search field of the catalogue, and the view of its results: typing
// searches the catalogue on a thread of its own (each keystroke stops the search before it); the
// hits replace the index in the view, in the index's look, and Esc or an empty field brings the
// index back. Enter (in the field or on a line of the results) or a double click opens the hit: its
// saved index at its line where the index was added from a file that is still there, otherwise its
// directory as the catalogue holds it.
class CataloguePanel : public QWidget {
  Q_OBJECT

 public:
  // `indexView` is the window's view, which the results take the place of; the results view is
  // made a child of `resultsParent` (the caller lays it out beside the view).
  CataloguePanel(CatalogueHooks hooks, QWidget* indexView, QWidget* resultsParent, QWidget* parent);
  ~CataloguePanel() override;

  // The results view (hidden while the index shows).
  IndexEditor* Results() const { return results_; }
  QLineEdit* Field() const { return field_; }
  bool ShowsResults() const;

  // Shows the index again; a search running is stopped, the field is cleared.
  void ShowIndex();
  // Opens the hit on the results' caret line (the first hit when that line is a header).
  void OpenHit();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void TextChanged(const QString& text);
  void Show(std::uint64_t search, const KeptHits& hits);
  void ShowHits(KeptHits hits, std::optional<std::size_t> caretHit = std::nullopt);

  CatalogueHooks hooks_;
  QWidget* indexView_;
  QLineEdit* field_ = nullptr;
  IndexEditor* results_ = nullptr;
  std::unique_ptr<CatalogueSearcher> searcher_;
  std::uint64_t wanted_ = 0;  // the search whose results are shown; 0 none
  KeptHits shown_;
  std::vector<std::optional<std::size_t>> lineHits_;
};

// The catalogue's indexes, one a row, with "加入当前索引" (the window's last run or opened
// index), "删除" (the selected rows) and "关闭". `add` adds the window's index and returns an
// error text, or nothing when it was added.
class CatalogueDialog;
void ShowCatalogueDialog(QWidget* parent, const std::string& path,
                         std::function<std::optional<QString>()> add);

}  // namespace quorvel
