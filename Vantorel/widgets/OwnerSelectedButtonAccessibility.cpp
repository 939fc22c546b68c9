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

    QAccessible::State state() const override
    {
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
        if (actionName == pressAction() && button()->isEnabled())
            button()->click();
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    // Asked once for each class of the object's hierarchy, most derived first.
    if (!object || !object->isWidgetType() || className != QLatin1String(object->metaObject()->className())
        || !object->property(kMarkProperty).toBool())
        return nullptr;
    auto* button = qobject_cast<QAbstractButton*>(object);
    return button ? new OwnerSelectedButtonAccessible(button) : nullptr;
}

}  // namespace

void OwnerSelectedButtonAccessibility::mark(QAbstractButton* button)
{
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(factory); });
    button->setProperty(kMarkProperty, true);
}
