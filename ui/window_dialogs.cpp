#include "ui/window_dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>

namespace quorvel {
namespace {

// The narrowest a message box gets: a box as narrow as a short text and its OK button leaves no
// room on its title bar for the caption.
constexpr int kMinimumBoxWidth = 240;

void ShowBox(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
  QMessageBox box(icon, QApplication::applicationName(), text, QMessageBox::Ok, parent);
  // A message box sizes itself from its layout and ignores a minimum width, so the layout gets a
  // row that is that wide (the layout owns the item).
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    grid->addItem(new QSpacerItem(kMinimumBoxWidth, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  box.exec();
}

class StandardDialogs final : public WindowDialogs {
 public:
  std::optional<QString> ChooseDirectory(QWidget* parent, const QString& start) override {
    // Qt's own dialog, so that its read-only mode (no "new folder") holds on every desktop.
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly |
                      QFileDialog::DontUseNativeDialog);
    dialog.setDirectory(start);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
  }

  std::optional<QString> ChooseSaveFile(QWidget* parent,
                                        const SaveDialogRequest& request) override {
    QFileDialog dialog(parent, request.Title, request.Directory);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOptions(QFileDialog::DontConfirmOverwrite | QFileDialog::DontUseNativeDialog);
    dialog.setNameFilters(request.Filters);
    // A name typed without extension gets the suffix of the filter selected. Qt's own dialog
    // keeps its filters in this combo box, in their order (where it has none, the default stays).
    const auto suffixFor = [&request](int filter) {
      return filter >= 0 && filter < request.FilterSuffixes.size() &&
                     !request.FilterSuffixes[filter].isEmpty()
                 ? request.FilterSuffixes[filter]
                 : request.DefaultSuffix;
    };
    dialog.setDefaultSuffix(request.DefaultSuffix);
    if (auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
      QObject::connect(
          types, &QComboBox::currentIndexChanged, &dialog,
          [&dialog, &suffixFor](int filter) { dialog.setDefaultSuffix(suffixFor(filter)); });
    }
    if (!request.Filters.isEmpty()) dialog.selectNameFilter(request.Filters.constFirst());
    dialog.selectFile(request.FileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
  }

  std::optional<QString> ChooseOpenFile(QWidget* parent,
                                        const OpenDialogRequest& request) override {
    QFileDialog dialog(parent, request.Title, request.Directory);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOptions(QFileDialog::ReadOnly | QFileDialog::DontUseNativeDialog);
    dialog.setNameFilters(request.Filters);
    if (!request.Filters.isEmpty()) dialog.selectNameFilter(request.Filters.constFirst());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
  }

  void ShowNotice(QWidget* parent, const QString& text) override {
    ShowBox(parent, QMessageBox::NoIcon, text);
  }

  void ShowError(QWidget* parent, const QString& text) override {
    ShowBox(parent, QMessageBox::Critical, text);
  }
};

}  // namespace

std::unique_ptr<WindowDialogs> CreateStandardDialogs() {
  return std::make_unique<StandardDialogs>();
}

}  // namespace quorvel
