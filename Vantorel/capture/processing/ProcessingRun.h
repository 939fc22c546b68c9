#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QByteArray>
#include <QImage>
#include <QString>

#include <QCoro/QCoroTask>

#include "ai/AIConfiguration.h"
#include "ai/AIProgress.h"
#include "ai/AIResponse.h"
#include "capture-core/ProcessMode.h"
#include "capture/processing/ProcessingSink.h"
#include "platform/CancellationToken.h"
#include "usage/ProductUsageReporter.h"

class AISettingsStore;
class TextRecognitionEngine;

// One run of text processing over a picture: on-device text recognition, and for a
// translation or an explanation the AI settings, the target language, the streamed answer,
// its phase and the elapsed seconds, all shown in a sink (a result panel). The capture
// session runs one per OCR or translation; any other owner with a picture and a panel can
// run the same.
//
// A run is current while its token is not cancelled and its owner still wants it
// (`isWanted`). After every wait and every report the run passes one checkpoint: a run that
// is no longer current ends there, and shows, counts and reports nothing more. Main thread only.
class ProcessingRun {
public:
    // Asynchronous work is a coroutine on the main thread.
    using RecognizeFunction = std::function<QCoro::Task<QString>(QImage)>;
    using ProgressFunction = std::function<void(const AIProgress&)>;
    // `token` is the run's: cancelling the run ends the request.
    using GenerateFunction =
        std::function<QCoro::Task<AIResponse>(AIConfiguration configuration, QString key, ProcessMode mode,
            QString text, std::optional<QByteArray> imagePNG, ProgressFunction progress, CancellationToken token)>;
    // The configuration and its key; throws AIError or KeyVaultError. Asynchronous: the key
    // comes from the keychain, which is never waited for on the main thread.
    using AISettingsFunction = std::function<QCoro::Task<std::pair<AIConfiguration, QString>>(ProcessMode mode)>;

    // The work a run calls on.
    struct Operations {
        RecognizeFunction recognize;
        GenerateFunction generate;
        AISettingsFunction aiSettings;
    };

    // The program's own operations: reading with `engine`, the AI client, and the settings of
    // `store`. A missing engine or store fails the step that needs it.
    static RecognizeFunction recognizeWith(std::shared_ptr<TextRecognitionEngine> engine);
    static GenerateFunction defaultGenerate();
    static AISettingsFunction aiSettingsFrom(AISettingsStore* store);

    // The texts an owner words its own way (source texts of the lookup).
    struct Texts {
        // The OCR result when nothing was recognised.
        QString nothingRecognized;
        // The error when there is neither text nor an image that may be sent.
        QString nothingToSend;
        // The text while the AI request starts; none with a `readingOnly` owner: see there.
        QString working;
        // The status after any failure, and whether it stands alone (else it follows the target
        // language and the notice).
        QString retryHint;
        bool retryHintAlone = false;
        // Whether the input notice ends the status line, after the phase and its seconds (or
        // the final note); else it follows the target language.
        bool noticeLast = false;
        // Between a partial answer and the error.
        QString unfinishedSeparator;
        // Shown as the text while the model thinks; empty: only the status line changes.
        QString thinking;

        // The capture's: a selection that can be changed.
        static Texts capture();
        // A pin's: its own image, retried from its toolbar.
        static Texts pin();
    };

    ProcessingRun(Operations operations, std::shared_ptr<ProcessingSink> sink, CancellationToken token);

    Texts texts = Texts::capture();

    // Whether the owner still wants the run (it has not started a newer one nor ended); none
    // leaves it to the token.
    std::function<bool()> isWanted;
    std::function<void(ProductUsageReporter::Counter)> onUsage;
    // Once, at the end of a run that is still current: whether it produced its result.
    std::function<void(bool succeeded)> onFinished;
    // The run failed because the hosted service needs a signed-in account.
    std::function<void()> onSignInRequired;
    // Whether the waiting text says only that the screenshot is being read (a guided step,
    // where the other actions are closed); none means no.
    std::function<bool()> readingOnly;

    bool isCurrent() const;

    // Runs `mode` over `image`. The run is moved into the task, so the caller may drop both.
    static QCoro::Task<> start(ProcessingRun run, ProcessMode mode, QImage image);

private:
    // The one checkpoint: throws TaskCancelled once the run is no longer current.
    void checkpoint() const;

    Operations m_operations;
    std::shared_ptr<ProcessingSink> m_sink;
    CancellationToken m_token;
};
