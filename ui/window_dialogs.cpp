#include "ui/window_dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>

#include "platform/paths.h"

namespace quorvel {
namespace {

// The narrowest a message box gets: a box as narrow as a short text and its OK button leaves no
// room on its title bar for the caption.
constexpr int kMinimumBoxWidth = 240;

// Shows a box with `buttons`, `defaultButton` as the default and `escapeButton` as Esc's where they
// are not NoButton, and returns the button chosen (NoButton when none was).
QMessageBox::StandardButton ShowBox(
    QWidget* parent, QMessageBox::Icon icon, const QString& text,
    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
    QMessageBox::StandardButton escapeButton = QMessageBox::NoButton) {
  QMessageBox box(icon, QApplication::applicationName(), text, buttons, parent);
  if (defaultButton != QMessageBox::NoButton) box.setDefaultButton(defaultButton);
  if (escapeButton != QMessageBox::NoButton) box.setEscapeButton(escapeButton);
  // A message box sizes itself from its layout and ignores a minimum width, so the layout gets a
  // row that is that wide (the layout owns the item).
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    grid->addItem(new QSpacerItem(kMinimumBoxWidth, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  box.exec();
  return box.standardButton(box.clickedButton());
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
    if (request.ChosenFilter != nullptr) *request.ChosenFilter = dialog.selectedNameFilter();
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

  CloseAnswer AskBeforeClosing(QWidget* parent, const QString& text) override {
    switch (ShowBox(parent, QMessageBox::Question, text,
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                    QMessageBox::Save, QMessageBox::Cancel)) {
      case QMessageBox::Save:
        return CloseAnswer::kSave;
      case QMessageBox::Discard:
        return CloseAnswer::kDiscard;
      default:  // cancel, Esc, the box closed by its title bar
        return CloseAnswer::kCancel;
    }
  }
};

}  // namespace

std::unique_ptr<WindowDialogs> CreateStandardDialogs() {
  return std::make_unique<StandardDialogs>();
}

std::string PathBytesFromDialog(const QString& chosen) {
  const PathLookup lookup{
      &NameExists, &DirectoryNames, [](std::string_view bytes) {
        return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())))
            .toStdString();
      }};
  return ChosenPathBytes(QFile::encodeName(chosen).toStdString(), lookup);
}

}  // namespace quorvel
