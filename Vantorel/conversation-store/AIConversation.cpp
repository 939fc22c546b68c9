#include "conversation-store/AIConversation.h"

AIConversation AIConversation::make(QUuid id, QString title, double createdAt, std::optional<double> updatedAt)
{
    AIConversation conversation;
    conversation.id = id;
    conversation.title = std::move(title);
    conversation.createdAt = createdAt;
    conversation.updatedAt = updatedAt.value_or(createdAt);
    return conversation;
}
