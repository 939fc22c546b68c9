#include "CaptureSession.h"

#include <QFileDialog>
#include <QWidget>

#include "SelectionResultSnapController.h"

CaptureSession::CaptureSession(std::vector<CaptureCore::DisplaySnapshot> snapshots,
    AnnotationPreferences& annotationPreferences, CaptureIntent intent, ShortcutConfiguration shortcuts,
    RecognizeFunction recognize, GenerateFunction generate, AISettingsFunction aiSettings, QObject* parent)
    : QObject(parent)
    , m_recognize(recognize ? std::move(recognize) : defaultRecognize())
    , m_generate(generate ? std::move(generate) : defaultGenerate())
    , m_aiSettings(aiSettings ? std::move(aiSettings) : defaultAISettings())
    , m_snapshots(std::move(snapshots))
    , m_automaticExplanationPending(intent == CaptureIntent::explain)
    , m_shortcuts(std::move(shortcuts))
    , m_annotationPreferences(&annotationPreferences)
{
}

CaptureSession::~CaptureSession() = default;

// Until the recognizer and the AI client are wired in, a session built without its own
// functions has none; processing then reports that the service is missing.
CaptureSession::RecognizeFunction CaptureSession::defaultRecognize()
{
    return {};
}

CaptureSession::GenerateFunction CaptureSession::defaultGenerate()
{
    return {};
}

CaptureSession::AISettingsFunction CaptureSession::defaultAISettings()
{
    return {};
}
