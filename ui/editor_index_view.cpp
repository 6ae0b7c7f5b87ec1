// The window's view of the index on IndexEditor: the core's line store, painted line by line as
// it scrolls, so a run fills it at the command line's speed whatever the number of lines.
#include <utility>

#include "ui/find_bar.h"
#include "ui/index_editor.h"
#include "ui/index_view.h"

namespace quorvel {
namespace {

class EditorIndexView final : public IndexView {
 public:
  explicit EditorIndexView(QWidget* parent)
      : editor_(new IndexEditor(parent)), findBar_(new quorvel::FindBar(*editor_, parent, parent)) {
    editor_->setObjectName(QStringLiteral("IndexView"));
    editor_->Document().AppendLine(u"目录文件：");
    QObject::connect(editor_, &IndexEditor::TextEdited, editor_, [this] {
      if (onEdit_) onEdit_();
    });
  }

  QWidget* Widget() override { return editor_; }
  QWidget* FindBar() override { return findBar_; }
  IndexDocument& Document() override { return editor_->Document(); }
  void BeginRun() override { editor_->BeginRun(); }
  void EndRun() override { editor_->EndRun(); }
  void SetEditsRefused(bool on) override { editor_->SetEditsRefused(on); }
  void SetEditObserver(std::function<void()> onEdit) override { onEdit_ = std::move(onEdit); }

 private:
  IndexEditor* editor_;        // owned by its parent widget
  quorvel::FindBar* findBar_;  // owned by the same parent, destroyed after the editor
  std::function<void()> onEdit_;
};

}  // namespace

std::unique_ptr<IndexView> CreateIndexView(QWidget* parent) {
  return std::make_unique<EditorIndexView>(parent);
}

}  // namespace quorvel
