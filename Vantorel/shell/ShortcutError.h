#pragma once

#include <exception>
#include <string>

#include <QString>

// A refused shortcut. The message is already in the launch interface language and is shown to
// the user unchanged.
class ShortcutError : public std::exception {
public:
    enum class Kind {
        message,
    };

    explicit ShortcutError(QString message);

    Kind kind() const { return Kind::message; }
    const QString& message() const { return m_message; }
    const QString& localizedDescription() const { return m_message; }
    const char* what() const noexcept override;

private:
    QString m_message;
    std::string m_what;
};
