// The text recognition helper: serves the program's TextRecognitionHelperEngine with the
// Tesseract engine over the socket it finds on descriptor 3, and exits when the program closes
// it. It is the only program that loads Tesseract and Leptonica, so a reading's libraries and
// heap go with it when the program lets it go. Its standard error is the program's.
#include <csignal>

#include "platform/TextRecognitionHelperEngine.h"
#include "platform/TextRecognitionServer.h"
#include "platform/tesseract/TesseractTextRecognitionEngine.h"

int main(int argc, char** argv)
{
    // A program that ends while a reading runs takes the helper with it.
    if (!TextRecognitionServer::followParent(argc, argv))
        return 1;
    // A program gone while a reply is written fails the write, never kills the helper by signal.
    std::signal(SIGPIPE, SIG_IGN);
    // The descriptions stay source texts: the program looks them up in its interface language.
    TesseractTextRecognitionEngine engine;
    const TextRecognitionServer::End end = TextRecognitionServer(engine).serve(
        TextRecognitionHelperEngine::kHelperSocketFd, TextRecognitionHelperEngine::kHelperSocketFd);
    return end == TextRecognitionServer::End::inputClosed ? 0 : 2;
}
