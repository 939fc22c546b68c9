#pragma once

#include <atomic>
#include <chrono>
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
// call makes it throw kRecognitionFailedError, its detail saying how it ended. Every call has a
// deadline that grows with its image (Deadlines), and a helper that works on it must keep using
// processor time: one that has not answered by the deadline, or that spends none for a while
// (stopped, asleep, waiting for the rest of a request, sending half an answer), is killed and
// reaped, and the call throws kRecognitionFailedError. Either way the next call starts one
// afresh. shutDown() ends the
// call under way the same way at once, and fails every later one. The helper's errors arrive
// with their whole chain, each description a source text this side looks up.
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

    // How long a call may take, from when it is the helper's turn to its answer.
    struct Deadlines {
        // Every call: the helper's start, its engines' start (a few tenths of a second each, far
        // more on a loaded machine) and a small image.
        std::chrono::milliseconds base {60'000};
        // More for each million pixels of the image read. The helper bounds its own work per
        // pixel (ReadingWorkBudget, 4 s of processor time per million pixels); this leaves it
        // that on a loaded machine.
        std::chrono::milliseconds perMegapixel {20'000};
        // A helper that spends no processor time at all for this long while a call waits for it
        // is stuck: one at work gets some, however loaded the machine.
        std::chrono::milliseconds stall {10'000};
    };

    // `program` overrides the helper started; empty: installedProgram().
    explicit TextRecognitionHelperEngine(TextLookup lookup = {}, QString program = {});
    TextRecognitionHelperEngine(TextLookup lookup, QString program, Deadlines deadlines);
    ~TextRecognitionHelperEngine() override;

    // Beside the program in a build tree, in libexec/vantorel/ of an installed one (where the
    // verification helper is); the path beside the program when neither holds it.
    static QString installedProgram();

    QStringList supportedRecognitionLanguages() override;
    std::vector<RecognizedTextObservation> recognize(
        const QImage& image, const TextRecognitionRequest& request) override;
    void prepare(const TextRecognitionRequest& request) override;
    void releaseSpareMemory() override;
    void shutDown() override;

    // The running helper's process id, 0 when none runs; never waits for a call. For the tests.
    int helperPid() const;
    // How long a call that reads `pixels` pixels may take.
    std::chrono::milliseconds deadlineFor(double pixels) const;

private:
    struct Helper;

    // Sends `request` to the helper, starting it first, and returns its reply, which must be of
    // kind `expected` and arrive within `allowed` of the helper's turn; throws the helper's
    // error as the engine's.
    TextRecognitionWire::Reply call(const TextRecognitionWire::EncodedRequest& request,
        TextRecognitionWire::ReplyKind expected, std::chrono::milliseconds allowed);
    void start();
    // Closes the socket and reaps the helper, killing it at once when `kill` is set (or shutDown()
    // is called meanwhile), else when it has not exited after the grace; says how it ended.
    QString end(bool kill = false);
    PlatformError error(int code, const char* sourceText, const QString& detail) const;
    PlatformError translated(const PlatformError& error) const;

    const TextLookup m_lookup;
    const QString m_program;
    const Deadlines m_deadlines;
    // One call at a time; guards m_helper.
    std::mutex m_mutex;
    std::unique_ptr<Helper> m_helper;
    std::atomic<int> m_helperPid = 0;
    std::atomic<bool> m_shutDown = false;
    // Readable once shutDown() has been called: ends every wait for the helper.
    int m_wakeFd = -1;
};
