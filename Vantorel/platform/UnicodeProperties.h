#pragma once

// Character properties from ICU, for code above the platform layer (which does not link ICU).
namespace UnicodeProperties {

// True for a code point with Unicode's Alphabetic property (letters, letter numbers and the
// marks that combine with them).
bool isAlphabetic(char32_t codePoint);

}  // namespace UnicodeProperties
