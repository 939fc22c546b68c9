/*
 * Looks up the Alphabetic property in ICU's tables and keeps no state.
 */
#include "platform/UnicodeProperties.h"

#include <unicode/uchar.h>

namespace UnicodeProperties {

bool isAlphabetic(char32_t codePoint)
{
    return u_hasBinaryProperty(static_cast<UChar32>(codePoint), UCHAR_ALPHABETIC);
}

}  // namespace UnicodeProperties
