#pragma once

#include <exception>

// The service refused the screenshot as image input. Only the request flow catches it (it
// retries with the OCR text alone); it never reaches a caller of the AI client.
class UnsupportedImageInput : public std::exception {
public:
    const char* what() const noexcept override { return "unsupported image input"; }
};
