#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "ui/window_dialogs.h"

namespace quorvel::testing {

// The window's dialogs in a test: no dialog opens (the choosers answer as if cancelled, or with
// the answer a test set; the question before closing with `closeAnswer`, cancel unless set), and
// the notices, errors and questions the window would show are recorded, each kind apart (notices
// and errors also in one list, in order).
class NoDialogs final : public WindowDialogs {
 public:
  std::optional<QString> ChooseDirectory(QWidget*, const QString&) override { return {}; }
  std::optional<QString> ChooseSaveFile(QWidget*, const SaveDialogRequest& request) override {
    saveRequests.append(request);
    if (saveAnswer && saveFilterAnswer && request.ChosenFilter != nullptr) {
      *request.ChosenFilter = *saveFilterAnswer;
    }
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
  CloseAnswer AskBeforeClosing(QWidget*, const QString& text) override {
    closeQuestions.append(text);
    return closeAnswer;
  }
  CloseAnswer closeAnswer = CloseAnswer::kCancel;
  QStringList closeQuestions;
  std::optional<QString> saveAnswer;
  std::optional<QString> saveFilterAnswer;  // the filter the chooser says was selected
  std::optional<QString> openAnswer;
  QList<SaveDialogRequest> saveRequests;
  QList<OpenDialogRequest> openRequests;
  QStringList notices;
  QStringList errors;
  QStringList shown;  // notices and errors
};

}  // namespace quorvel::testing
