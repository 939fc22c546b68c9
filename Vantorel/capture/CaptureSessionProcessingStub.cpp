// Stand-in for the processing run until its own implementation is part of the library: a
// run ends at once with the recognition failure in the result panel. Weak, so that the real
// run replaces it as soon as both are linked.
#include "CaptureSession.h"

#include "LocalizedText.h"
#if __has_include("ResultPanel.h")
#include "ResultPanel.h"
#define VANTOREL_STUB_HAS_RESULT_PANEL 1
#endif

__attribute__((weak)) QCoro::Task<> CaptureSession::runProcessing(QUuid id, ProcessMode mode, QImage)
{
    if (m_ended || m_recognitionID != id)
        co_return;
#ifdef VANTOREL_STUB_HAS_RESULT_PANEL
    if (m_result)
        m_result->update(localizedText(QStringLiteral("文字识别失败，请重试。")),
            localizedText(QStringLiteral("可从截图工具栏重试")), false);
#endif
    sendTourEvent(CaptureTourEvent::processingFinished(mode, false));
}
