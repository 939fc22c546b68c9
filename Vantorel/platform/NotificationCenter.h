#pragma once

#include <QObject>
#include <QString>

// The application-wide notification center: a named notification with the object that posted
// it, delivered at once to everyone connected to `posted`. Observers compare the name (and the
// object, when they care which instance posted).
class NotificationCenter : public QObject {
    Q_OBJECT
public:
    static NotificationCenter& defaultCenter();

    void post(const QString& name, QObject* object);

signals:
    void posted(const QString& name, QObject* object);

private:
    NotificationCenter() = default;
};
