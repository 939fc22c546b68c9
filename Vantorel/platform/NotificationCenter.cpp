#include "platform/NotificationCenter.h"

NotificationCenter& NotificationCenter::defaultCenter()
{
    // Lives for the whole process, so observers never outlive it.
    static NotificationCenter* center = new NotificationCenter();
    return *center;
}

void NotificationCenter::post(const QString& name, QObject* object)
{
    emit posted(name, object);
}
