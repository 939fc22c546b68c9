#include "ai/OnDeviceLanguageModel.h"

#include "ai/AIError.h"
#include "shell/LocalizedText.h"

namespace {

const QString kUnavailableOnLinuxText = QStringLiteral("本机 AI 模型在 Linux 上不可用。");

// Linux offers no system language model.
class UnavailableOnDeviceModel : public OnDeviceLanguageModel {
public:
    std::optional<QString> availabilityMessage() const override { return localizedText(kUnavailableOnLinuxText); }

    std::unique_ptr<ResponseStream> streamResponse(
        const OnDeviceTranscript&, const QString&, const GenerationOptions&) override
    {
        throw AIError::localized(kUnavailableOnLinuxText);
    }
};

}  // namespace

OnDeviceLanguageModel& OnDeviceLanguageModel::system()
{
    // Created on first use, which C++ makes thread-safe, and shared by all callers.
    static UnavailableOnDeviceModel model;
    return model;
}
