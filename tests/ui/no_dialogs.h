#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "ui/window_dialogs.h"

namespace quorvel::testing {

// The window's dialogs in a test: no dialog opens (the choosers answer as if cancelled, or with
// the answer a test set), and the notices and errors the window would show are recorded, each kind
// apart and all in order.
class NoDialogs final : public WindowDialogs {
 public:
  std::optional<QString> ChooseDirectory(QWidget*, const QString&) override { return {}; }
  std::optional<QString> ChooseSaveFile(QWidget*, const SaveDialogRequest& request) override {
    saveRequests.append(request);
    return saveAnswer;
  }
  std::optional<QString> ChooseOpenFile(QWidget*, const OpenDialogRequest& request) override {
    openRequests.append(request);
    return openAnswer;
  }
  void ShowNotice(QWidget*, const QString& text) override {
    notices.append(text);
    shown.append(text);
  }
  void ShowError(QWidget*, const QString& text) override {
    errors.append(text);
    shown.append(text);
  }
  std::optional<QString> saveAnswer;
  std::optional<QString> openAnswer;
  QList<SaveDialogRequest> saveRequests;
  QList<OpenDialogRequest> openRequests;
  QStringList notices;
  QStringList errors;
  QStringList shown;  // notices and errors
};

}  // namespace quorvel::testing
