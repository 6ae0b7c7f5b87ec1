/*
 * Registers a QAccessible factory that gives two kinds of widget, known by their class and object
 * names, a fixed role and answers null for the rest.
 */
#include "ui/window_accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace quorvel {
namespace {

QAccessibleInterface* MakeAccessible(const QString& className, QObject* object) {
  if (!object->isWidgetType()) return nullptr;
  auto* widget = static_cast<QWidget*>(object);
  if (className == QLatin1String("quorvel::MainWindow")) {
    return new QAccessibleWidget(widget, QAccessible::Window);
  }
  // The object name decides here, as the class name fits any plain QWidget.
  if (className == QLatin1String("QWidget") && widget->objectName() == QLatin1String("ToolBar")) {
    return new QAccessibleWidget(widget, QAccessible::ToolBar);
  }
  return nullptr;
}

}  // namespace

void InstallWindowAccessible() {
  static const bool installed = [] {
    QAccessible::installFactory(&MakeAccessible);
    return true;
  }();
  (void)installed;
}

}  // namespace quorvel
