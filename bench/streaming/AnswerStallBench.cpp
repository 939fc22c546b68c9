// The UI thread's longest stall while an answer streams into a shown conversation panel. Each
// input is cut into pieces; every piece is applied as the coordinator would (a growing
// answer, still generating), the panel renders it at once and the event loop handles what
// the render posted (layout, repaint). The longest of these steps, and the step that ends the
// stream, is the longest time the panel could not answer a click or repaint. Goal: ≤ 50 ms.
// With ANSWER_STALL_STEPS set it also prints each piece that missed the goal.
#include <algorithm>
#include <cstdio>
#include <functional>

#include <QApplication>
#include <QElapsedTimer>
#include <QUuid>

#include "HostileAnswers.h"
#include "conversations/panel/AIConversationPanel.h"
#include "conversations/panel/ConversationTranscript.h"

namespace {

constexpr double kGoalMs = 50;

struct Input {
    const char* name;
    QString answer;
    int pieces;
};

ConversationPanelState stateWith(const QString& question, const QString& answer, QUuid answerID, bool generating)
{
    static const QUuid conversationID = QUuid::createUuid();
    static const QUuid questionID = QUuid::createUuid();
    AIConversation conversation = AIConversation::make(conversationID, QStringLiteral("A capture"), 100);
    ConversationMessage user;
    user.id = questionID;
    user.role = ConversationMessageRole::user;
    user.text = question;
    ConversationMessage assistant;
    assistant.id = answerID;
    assistant.role = ConversationMessageRole::assistant;
    assistant.text = answer;
    assistant.status = generating ? ConversationMessageStatus::generating : ConversationMessageStatus::complete;
    conversation.messages = {user, assistant};
    return {conversation, generating, std::nullopt};
}

double timed(const std::function<void()>& step)
{
    QElapsedTimer clock;
    clock.start();
    step();
    QCoreApplication::processEvents();
    return double(clock.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const std::vector<Input> inputs {
        {"1 MB word, 100 pieces", HostileAnswers::longWord(1'000'000), 100},
        {"119 KB table, 200 pieces", HostileAnswers::longTable(119'000), 200},
        {"nested \\binom 16, 20 pieces", HostileAnswers::formulaAnswer(16, 1), 20},
        {"nested \\binom 24, 20 pieces", HostileAnswers::formulaAnswer(24, 1), 20},
        {"nested \\binom 31, 20 pieces", HostileAnswers::formulaAnswer(31, 1), 20},
        {"ten nested \\binom 31, 50 pieces", HostileAnswers::formulaAnswer(31, 10), 50},
    };
    std::printf("%-34s %12s %12s %8s %16s\n", "input", "worst ms", "total ms", "goal", "most rewritten");
    bool allMet = true;
    // An argument picks the inputs whose name holds it.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    for (const Input& input : inputs) {
        if (!QString::fromLatin1(input.name).contains(only))
            continue;
        AIConversationPanel panel;
        panel.show(std::nullopt);
        QCoreApplication::processEvents();
        const QUuid answerID = QUuid::createUuid();
        const QString question = QStringLiteral("What does it say?");
        double worst = 0;
        double total = 0;
        const qsizetype size = input.answer.size();
        for (int piece = 1; piece <= input.pieces; ++piece) {
            const QString text = input.answer.left(size * piece / input.pieces);
            const double ms = timed([&] {
                panel.apply(stateWith(question, text, answerID, true));
                panel.flushRender();
            });
            worst = std::max(worst, ms);
            total += ms;
            if (qEnvironmentVariableIsSet("ANSWER_STALL_STEPS") && ms > kGoalMs)
                std::printf("  piece %d: %.1f ms\n", piece, ms);
        }
        // What the transcript wrote again per piece, beside the piece's own size.
        ConversationTranscript transcript;
        qsizetype mostRewritten = 0;
        for (int piece = 1; piece <= input.pieces; ++piece) {
            ConversationMessage assistant;
            assistant.id = answerID;
            assistant.role = ConversationMessageRole::assistant;
            assistant.text = input.answer.left(size * piece / input.pieces);
            transcript.update({assistant});
            mostRewritten = std::max(mostRewritten, transcript.lastRewrittenLength());
        }
        const double last = timed([&] { panel.apply(stateWith(question, input.answer, answerID, false)); });
        worst = std::max(worst, last);
        total += last;
        const bool met = worst <= kGoalMs;
        allMet = allMet && met;
        std::printf("%-34s %12.1f %12.1f %8s %16lld\n", input.name, worst, total, met ? "met" : "MISSED",
            static_cast<long long>(mostRewritten));
        std::fflush(stdout);
    }
    return allMet ? 0 : 1;
}
