#pragma once

#include <exception>
#include <string>

#include <QString>

// A failed browser-status request after which polling may try again (a busy service, a
// dropped connection). Only the browser-status operation throws it.
class BrowserLoginPollingError : public std::exception {
public:
    explicit BrowserLoginPollingError(QString message);

    const QString& message() const { return m_message; }
    const QString& localizedDescription() const { return m_message; }
    const char* what() const noexcept override;

private:
    QString m_message;
    std::string m_what;
};
