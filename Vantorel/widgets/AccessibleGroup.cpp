/*
 * Registers, with the first group constructed, an accessibility factory that reports these widgets
 * to assistive technology as a grouping, and gives each one its accessible name.
 */
#include "widgets/AccessibleGroup.h"

#include <mutex>

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    // Null declines the object, so Qt can look elsewhere for an interface.
    if (className != QLatin1String(AccessibleGroup::staticMetaObject.className()) || !object)
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Grouping);
}

}  // namespace

AccessibleGroup::AccessibleGroup(const QString& name, QWidget* parent)
    : QWidget(parent)
{
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(factory); });
    setAccessibleName(name);
    setFocusPolicy(Qt::NoFocus);
}
