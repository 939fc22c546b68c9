// The capture's processing run: a ProcessingRun over the rendered selection that shows itself
// in the session's result panel. A run whose identifier is no longer the session's
// `recognitionID` (a newer run, a cancellation or the session's end) changes nothing more,
// counts nothing and tells the tour nothing.
#include "capture/session/CaptureSession.h"

#include <memory>
#include <utility>

#include <QPointer>

#include "capture/processing/ProcessingRun.h"
#include "capture/processing/ResultPanelSink.h"
#include "capture/result-panel/ResultPanel.h"

CaptureSession::RecognizeFunction CaptureSession::recognizeWith(std::shared_ptr<TextRecognitionEngine> engine)
{
    return ProcessingRun::recognizeWith(std::move(engine));
}

CaptureSession::GenerateFunction CaptureSession::defaultGenerate()
{
    return ProcessingRun::defaultGenerate();
}

CaptureSession::AISettingsFunction CaptureSession::aiSettingsFrom(AISettingsStore* store)
{
    return ProcessingRun::aiSettingsFrom(store);
}

QCoro::Task<> CaptureSession::runProcessing(QUuid id, ProcessMode mode, QImage image)
{
    ProcessingRun run({m_recognize, m_generate, m_aiSettings}, std::make_shared<ResultPanelSink>(m_result),
        m_processingTask.value_or(CancellationToken()));
    const QPointer<CaptureSession> session(this);
    run.isWanted = [session, id] { return session && !session->m_ended && session->m_recognitionID == id; };
    run.onUsage = [session](ProductUsageReporter::Counter counter) {
        if (session)
            session->sendUsage(counter);
    };
    run.onFinished = [session, mode](bool succeeded) {
        if (session)
            session->sendTourEvent(CaptureTourEvent::processingFinished(mode, succeeded));
    };
    run.onSignInRequired = [session] {
        if (session && session->onSignInRequired)
            session->onSignInRequired();
    };
    run.readingOnly = [session] { return session && session->m_tourInteraction.has_value(); };
    return ProcessingRun::start(std::move(run), mode, std::move(image));
}
