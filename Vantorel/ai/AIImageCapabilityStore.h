#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include <QDateTime>
#include <QString>

#include "ai/AIConfiguration.h"

class UserDefaults;

// Remembers for seven days which endpoint and model refused a screenshot as image input, so
// that requests to them send the OCR text alone. The on-device model never takes images.
// Kept in user defaults as a dictionary from model key to the refusal time (seconds since
// 1970); safe to use from any thread.
class AIImageCapabilityStore {
public:
    using Clock = std::function<QDateTime()>;

    static constexpr double kExpirySeconds = 604800;  // seven days
    static const QString kDefaultsKey;  // "ai.unsupportedImageModels.v1"

    explicit AIImageCapabilityStore(UserDefaults& defaults, Clock now = {});
    AIImageCapabilityStore(const AIImageCapabilityStore&) = delete;
    AIImageCapabilityStore& operator=(const AIImageCapabilityStore&) = delete;

    // The process-wide store over the standard user defaults and the system clock.
    static AIImageCapabilityStore& shared();

    // True for builtIn, and for a model whose refusal lies less than seven days back.
    bool isImageUnsupported(const AIConfiguration& configuration) const;
    // Records the refusal now, dropping entries that are no longer valid.
    void markImageUnsupported(const AIConfiguration& configuration);
    // SHA-256 (64 lower-case hex digits) of the endpoint, a line feed and the trimmed model
    // name; nothing when the endpoint cannot be built.
    static std::optional<QString> modelKey(const AIConfiguration& configuration);

private:
    double nowSeconds() const;

    UserDefaults* m_defaults;
    Clock m_now;
    mutable std::mutex m_lock;
};
