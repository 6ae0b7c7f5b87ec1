// The window's catalogue: the search field and results view above and in place of the view, the
// "索引库" dialog, adding the window's index and opening a hit's saved index at its line.
#include <QBoxLayout>
#include <QLabel>

#include "catalogue/entry_line.h"
#include "platform/paths.h"
#include "platform/private_files.h"
#include "ui/catalogue_panel.h"
#include "ui/index_editor.h"
#include "ui/main_window.h"
#include "ui/view_text.h"

namespace quorvel {

std::string MainWindow::CataloguePath() {
  const std::string data = UserDataDirectory();
  return data.empty() ? std::string() : data + "/quorvel/catalogue.sqlite";
}

CataloguePanel* MainWindow::BuildCatalogueControls(QWidget* viewArea, QWidget* toolBar) {
  CatalogueHooks hooks;
  hooks.Path = [] { return CataloguePath(); };
  hooks.SetStatus = [this](const QString& text) { SetStatusText(text); };
  hooks.Busy = [this] { return busy_ != Busy::kIdle; };
  hooks.OpenSavedIndex = [this](const std::string& file, const KeptHit& hit) {
    hitToOpen_.emplace(file, hit);
    Command(&MainWindow::OpenCatalogueHit);
    hitToOpen_.reset();
  };
  catalogue_ = new CataloguePanel(std::move(hooks), view_->Widget(), viewArea, toolBar);
  // The results take the view's place when shown.
  viewAreaLayout_->insertWidget(1, catalogue_->Results(), 1);
  return catalogue_;
}

void MainWindow::ShowCatalogue() {
  ShowCatalogueDialog(this, CataloguePath(), [this] { return AddToCatalogue(); });
}

std::optional<QString> MainWindow::AddToCatalogue() {
  if (busy_ != Busy::kIdle) return QStringLiteral("正在工作，稍后再加入");
  if (!keptRecords_.Complete()) return QStringLiteral("请先开始索引或打开一个索引，再加入索引库");
  try {
    Catalogue catalogue(CataloguePath(), CatalogueAccess::Change, true);
    const std::unique_ptr<Catalogue::Addition> adder =
        catalogue.Adder(keptFile_, keptFile_.empty() ? AbsolutePath(keptRecords_.Root()) : "");
    keptRecords_.Replay(*adder);
    if (!adder->Added()) return QStringLiteral("停止的索引不加入索引库");
    SetStatusText(QStringLiteral("已加入索引库"));
  } catch (const std::exception& error) {
    return FromUtf8(error.what());
  }
  return std::nullopt;
}

void MainWindow::OpenCatalogueHit() {
  if (!hitToOpen_) return;
  const auto [file, hit] = *hitToOpen_;
  OpenIndexFile(file);
  if (keptFile_ != file) return;  // not opened (stopped or failed)
  EntryLineFinder finder(hit.Directory, hit.Name, hit.IsDirectory, CurrentOptions().DirStatsOnly);
  keptRecords_.Replay(finder);
  if (!finder.Line()) return;
  if (auto* editor = qobject_cast<IndexEditor*>(view_->Widget())) {
    editor->SetCaret(TextPosition{*finder.Line(), 0});
    editor->setFocus();
  }
}

}  // namespace quorvel
