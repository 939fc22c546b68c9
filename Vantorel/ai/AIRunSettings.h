#pragma once

#include <utility>

#include <QString>

#include <qcoro/qcorotask.h>

#include "ai/AIConfiguration.h"
#include "capture-core/ProcessMode.h"

class AISettingsStore;

// What one AI request runs with: the configuration for `mode` in the user's preferred
// languages and its key. Throws AIError when there is no store (the settings are not ready),
// when the configuration does not validate, or when it names the on-device model and that is
// unavailable. The key is read off the main thread: a keyring that does not answer must not
// freeze the caller. A free coroutine, so that nothing it uses lives in a lambda object that
// may be gone before it resumes.
QCoro::Task<std::pair<AIConfiguration, QString>> readAIRunSettings(AISettingsStore* store, ProcessMode mode);
