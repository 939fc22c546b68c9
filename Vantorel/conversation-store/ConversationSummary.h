#pragma once

#include <QString>
#include <QUuid>

// One row of the history list.
struct ConversationSummary {
    QUuid id;
    QString title;
    double createdAt = 0;
    double updatedAt = 0;
    bool isKept = false;
    QString preview;

    friend bool operator==(const ConversationSummary&, const ConversationSummary&) = default;
};
