#include "widgets/WindowAccessibility.h"

#include <mutex>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDialog>
#include <QMenu>
#include <QWidget>

namespace {

bool isPopupOrTip(const QWidget* widget)
{
    const Qt::WindowType type = widget->windowType();
    return type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen || type == Qt::Desktop;
}

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    // Asked once for each class of the object's hierarchy, most derived first: answering for the
    // most derived class only leaves every other widget, and Qt's dialogs and menus, to Qt.
    if (!object || !object->isWidgetType() || className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (!widget->isWindow() || isPopupOrTip(widget) || qobject_cast<QDialog*>(widget) || qobject_cast<QMenu*>(widget))
        return nullptr;
    const bool dialog = widget->windowType() == Qt::Dialog || widget->windowType() == Qt::Sheet
        || widget->windowModality() != Qt::NonModal;
    return new QAccessibleWidget(widget, dialog ? QAccessible::Dialog : QAccessible::Window);
}

}  // namespace

void WindowAccessibility::install()
{
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(factory); });
}
