#include "conversation-store/ConversationAnswerStream.h"

#include "conversation-store/ConversationAnswerText.h"
#include "conversation-store/ConversationMathTokenizer.h"

void ConversationAnswerStream::reset()
{
    m_tokenPrefix.clear();
    m_markdown.reset();
    m_text = {};
}

void ConversationAnswerStream::update(const QString& answer)
{
    if (answer.size() > ConversationAnswerText::kMaximumMarkdownLength) {
        m_markdown.reset();
        m_text = {};
        m_text.append(answer, ConversationAnswerText::plainAnswerAttributes());
        return;
    }
    // The prefix must not occur in the answer itself, or its text would read as tokens.
    if (m_tokenPrefix.isEmpty() || answer.contains(m_tokenPrefix)) {
        m_tokenPrefix = ConversationMathTokenizer::makeTokenPrefix();
        m_markdown.reset();
    }
    const ConversationMathTokenizer::Result tokenized = ConversationMathTokenizer::tokenize(answer, m_tokenPrefix);
    m_markdown.update(tokenized.text);
    m_text = ConversationAnswerText::withFormulaImages(m_markdown.attributedText(), tokenized);
}
