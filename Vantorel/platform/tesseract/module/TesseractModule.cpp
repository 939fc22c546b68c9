// The entry of the module the program loads the Tesseract engine from (TesseractModuleEngine):
// all that links Tesseract and Leptonica is behind this one function.
#include <type_traits>

#include "platform/TesseractModuleEngine.h"
#include "platform/tesseract/TesseractTextRecognitionEngine.h"

extern "C" __attribute__((visibility("default"))) TextRecognitionEngine* vantorel_create_text_recognition_engine(
    const TextRecognitionEngine::TextLookup* lookup)
{
    // Checked against the declaration the program loads it by.
    static_assert(std::is_same_v<decltype(&vantorel_create_text_recognition_engine), TesseractModuleEngine::Factory>);
    return new TesseractTextRecognitionEngine(lookup ? *lookup : TextRecognitionEngine::TextLookup());
}
