#include "widgets/WindowAccessibility.h"

#include <mutex>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace {

bool isPopupOrTip(const QWidget* widget)
{
    const Qt::WindowType type = widget->windowType();
    return type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen || type == Qt::Desktop;
}

// A window's interface as Qt's plain one, with the role a window has: a frame, or a dialog. The
// role is read when asked, since a widget made without a parent is a window until it is put in
// one.
class WindowInterface : public QAccessibleWidget {
public:
    explicit WindowInterface(QWidget* widget)
        : QAccessibleWidget(widget)
    { }

    QAccessible::Role role() const override
    {
        const QWidget* window = widget();
        if (!window->isWindow())
            return QAccessible::Client;
        const bool dialog = window->windowType() == Qt::Dialog || window->windowType() == Qt::Sheet
            || window->windowModality() != Qt::NonModal;
        return dialog ? QAccessible::Dialog : QAccessible::Window;
    }
};

// Whether Qt would give `object` its plain widget interface: no class between the object's and
// QWidget is one of Qt's own (a text view, a label, a button… have interfaces of their own,
// which a window made of one keeps).
bool hasPlainInterface(const QObject* object)
{
    for (const QMetaObject* type = object->metaObject(); type; type = type->superClass()) {
        const QLatin1String name(type->className());
        if (name == QLatin1String("QWidget"))
            return true;
        if (name.startsWith(QLatin1Char('Q')) && name != QLatin1String("QFrame"))
            return false;
    }
    return false;
}

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    // Asked once for each class of the object's hierarchy, most derived first: answering for the
    // most derived class only leaves every other widget, and Qt's dialogs and menus, to Qt.
    if (!object || !object->isWidgetType() || className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (!widget->isWindow() || isPopupOrTip(widget) || !hasPlainInterface(widget))
        return nullptr;
    return new WindowInterface(widget);
}

}  // namespace

void WindowAccessibility::install()
{
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(factory); });
}
