#pragma once

#include <functional>

#include <QPointer>

// The usual on… closure: calls `method` on `owner` with its arguments while `owner` lives and
// does nothing once it is gone, holding it weakly and locked for the whole call.
template <typename Owner, typename... Args>
std::function<void(Args...)> weakCall(Owner* owner, void (Owner::*method)(Args...))
{
    return [guard = QPointer<Owner>(owner), method](Args... args) {
        if (const QPointer<Owner> locked = guard)
            (locked.data()->*method)(std::forward<Args>(args)...);
    };
}
