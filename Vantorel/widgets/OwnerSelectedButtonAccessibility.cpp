/*
 * Marking a button stores its accessible role in a dynamic property, and the first mark also
 * installs a factory with Qt. When Qt asks for a button's interface, the factory answers for
 * marked buttons only, with an object that reads role and state from the button at each call. A
 * button has to be marked before Qt first looks up its interface, because Qt keeps the one it
 * found.
 */
#include "widgets/OwnerSelectedButtonAccessibility.h"

#include <mutex>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>

namespace {

constexpr char kMarkProperty[] = "vantorelOwnerSelectedButton";

class OwnerSelectedButtonAccessible : public QAccessibleWidget {
public:
    explicit OwnerSelectedButtonAccessible(QAbstractButton* button)
        : QAccessibleWidget(button, QAccessible::Button)
    {
    }

    // Read at each call: the interface may have been made before the button was marked a choice.
    QAccessible::Role role() const override
    {
        return QAccessible::Role(widget()->property(kMarkProperty).toInt());
    }

    QAccessible::State state() const override
    {
        // The base state covers focus, visibility and the like but knows nothing of checking, so
        // both flags are added here.
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = button()->isCheckable();
        state.checked = button()->isChecked();
        return state;
    }

    QStringList actionNames() const override
    {
        return button()->isEnabled() ? QStringList {pressAction()} : QStringList {};
    }

    void doAction(const QString& actionName) override
    {
        // Other action names and disabled buttons are ignored.
        if (actionName == pressAction() && button()->isEnabled())
            button()->click();
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    // Asked once for each class of the object's hierarchy, most derived first.
    if (!object || !object->isWidgetType() || className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    auto* button = qobject_cast<QAbstractButton*>(object);
    // An unmarked button's property reads as an invalid variant, which leaves it to Qt's own
    // interface.
    if (!button || !object->property(kMarkProperty).isValid())
        return nullptr;
    return new OwnerSelectedButtonAccessible(button);
}

void markAs(QAbstractButton* button, QAccessible::Role role)
{
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(factory); });
    // Marking again replaces the role, which an existing interface reports at its next call.
    button->setProperty(kMarkProperty, int(role));
}

}  // namespace

void OwnerSelectedButtonAccessibility::mark(QAbstractButton* button)
{
    markAs(button, QAccessible::Button);
}

void OwnerSelectedButtonAccessibility::markChoice(QAbstractButton* button)
{
    markAs(button, QAccessible::RadioButton);
}
