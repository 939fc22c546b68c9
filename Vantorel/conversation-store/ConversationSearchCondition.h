#pragma once

// The condition of a history search, with three places for the pattern: the title, the
// source text and the text of any message, each compared with LIKE … ESCAPE '~'.
inline constexpr const char* kSearchCondition =
    "title LIKE ? ESCAPE '~' OR source_text LIKE ? ESCAPE '~'\n"
    "OR EXISTS (SELECT 1 FROM json_each(CASE WHEN json_valid(CAST(messages AS TEXT))\n"
    "    THEN CAST(messages AS TEXT) ELSE '[]' END) AS message\n"
    "    WHERE json_extract(CASE WHEN message.type = 'object' THEN message.value ELSE '{}' END,\n"
    "    '$.text') LIKE ? ESCAPE '~')";
