#pragma once

#include <memory>
#include <mutex>

#include <QString>

#include "platform/PlatformError.h"
#include "platform/TextRecognitionEngine.h"
#include "platform/TextRecognitionWire.h"

// The Tesseract engine as the program holds it: in a helper process of its own
// (vantorel-ocr-helper, Vantorel/ocr-helper/), so that neither Tesseract with its thirty-odd
// libraries nor the hundreds of megabytes a reading's heap peaks at stay in the program once
// the reading is over.
//
// The helper is started by the first call that needs it (the first recognition or a capture's
// warm-up, on the recognition queue) and ended by releaseSpareMemory(), which before it starts
// starts nothing; the next call starts a new one. Calls are synchronous and one at a time. The
// program and the helper speak TextRecognitionWire over a socket pair: no QProcess, whose
// object belongs to the thread that made it, while the recognition queue's thread expires
// when idle.
//
// A helper that cannot be started (missing, not executable) makes the call throw
// kEngineUnavailableError, its detail naming the file and the reason; one that dies during a
// call makes it throw kRecognitionFailedError, its detail saying how it ended. Either way the
// next call starts one afresh. The helper's errors arrive with their whole chain, each
// description a source text this side looks up.
//
// The helper inherits the environment (TESSDATA_PREFIX) and the program's standard error. It
// exits when its socket closes, so it never outlives the program, and it is killed when the
// thread that started it ends: that thread (one of this engine's own) lives as long as it does.
class TextRecognitionHelperEngine : public TextRecognitionEngine {
public:
    static constexpr const char* kProgramFileName = "vantorel-ocr-helper";
    // The descriptor the helper finds its socket on.
    static constexpr int kHelperSocketFd = 3;
    // How long an ended helper has to exit before it is killed.
    static constexpr int kExitGraceMs = 2000;

    // `program` overrides the helper started; empty: installedProgram().
    explicit TextRecognitionHelperEngine(TextLookup lookup = {}, QString program = {});
    ~TextRecognitionHelperEngine() override;

    // Beside the program in a build tree, in libexec/vantorel/ of an installed one (where the
    // verification helper is); the path beside the program when neither holds it.
    static QString installedProgram();

    QStringList supportedRecognitionLanguages() override;
    std::vector<RecognizedTextObservation> recognize(
        const QImage& image, const TextRecognitionRequest& request) override;
    void prepare(const TextRecognitionRequest& request) override;
    void releaseSpareMemory() override;

    // The running helper's process id, 0 when none runs. For the tests.
    int helperPid() const;

private:
    struct Helper;

    // Sends `request` to the helper, starting it first, and returns its reply, which must be of
    // kind `expected`; throws the helper's error as the engine's.
    TextRecognitionWire::Reply call(
        const TextRecognitionWire::EncodedRequest& request, TextRecognitionWire::ReplyKind expected);
    void start();
    // Closes the socket and reaps the helper, killing it when it has not exited after the grace;
    // says how it ended.
    QString end();
    PlatformError error(int code, const char* sourceText, const QString& detail) const;
    PlatformError translated(const PlatformError& error) const;

    const TextLookup m_lookup;
    const QString m_program;
    mutable std::mutex m_mutex;
    std::unique_ptr<Helper> m_helper;
};
