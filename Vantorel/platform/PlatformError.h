#pragma once

#include <exception>
#include <memory>
#include <string>

#include <QString>

// An error as the desktop model reports it: a domain, a code, a localised description and
// an optional underlying error, so that callers can walk the chain ("the not-permitted code
// within eight underlying errors") as they would on the original platform.
class PlatformError : public std::exception {
public:
    PlatformError() = default;
    PlatformError(QString domain, int code, QString localizedDescription,
        std::shared_ptr<const PlatformError> underlying = nullptr);

    const QString& domain() const { return m_domain; }
    int code() const { return m_code; }
    const QString& localizedDescription() const { return m_description; }
    const PlatformError* underlying() const { return m_underlying.get(); }
    std::shared_ptr<const PlatformError> underlyingShared() const { return m_underlying; }

    const char* what() const noexcept override;

    // Domains used by the platform layer.
    static inline const QString kScreenCaptureDomain = QStringLiteral("com.vantorel.ScreenCapture");
    static inline const QString kPosixDomain = QStringLiteral("NSPOSIXErrorDomain");
    static inline const QString kCocoaDomain = QStringLiteral("NSCocoaErrorDomain");
    // The screen-capture code for a user who has not allowed screen recording.
    static constexpr int kScreenCaptureNotPermitted = -3801;

private:
    QString m_domain;
    int m_code = 0;
    QString m_description;
    std::shared_ptr<const PlatformError> m_underlying;
    mutable std::string m_what;
};
