/*
 * Checks that a callable made by weakCall from a QObject pointer and a member function passes its
 * arguments on while the object lives, and that calling it after the object's destruction has no
 * effect and does not crash.
 */
#include "shell/WeakCall.h"

#include <memory>

#include <QObject>
#include <QString>

#include <gtest/gtest.h>

namespace {

class Receiver : public QObject {
public:
    void take(const QString& text, int count)
    {
        last = text;
        total += count;
    }
    QString last;
    int total = 0;
};

}  // namespace

TEST(WeakCallTest, ForwardsTheArgumentsWhileTheOwnerLivesAndDoesNothingAfter)
{
    auto receiver = std::make_unique<Receiver>();
    const std::function<void(const QString&, int)> call = weakCall(receiver.get(), &Receiver::take);
    call(QStringLiteral("first"), 2);
    call(QStringLiteral("second"), 3);
    EXPECT_EQ(receiver->last, QStringLiteral("second"));
    EXPECT_EQ(receiver->total, 5);

    receiver.reset();
    call(QStringLiteral("after"), 1);  // would touch freed memory under ASan if it called through
}
