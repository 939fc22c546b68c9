#pragma once

#include <QObject>
#include <QVariantMap>

// The answer to one desktop portal request: the portal sends it as the Response signal of the
// request's object, only to the caller, so it is listened for before the request is made.
class PortalRequestResponse : public QObject {
    Q_OBJECT

public:
    // The response codes: the request succeeded, the user cancelled it, it ended another way.
    static constexpr uint kSuccess = 0;
    static constexpr uint kCancelled = 1;

    using QObject::QObject;

    bool hasAnswered() const { return m_answered; }
    uint code() const { return m_code; }
    const QVariantMap& results() const { return m_results; }

public Q_SLOTS:
    void onResponse(uint code, const QVariantMap& results);

Q_SIGNALS:
    void answered();

private:
    bool m_answered = false;
    uint m_code = 2;
    QVariantMap m_results;
};
