// The save dialog kept from one save to the next: made again as new for each save, and never
// destroyed on the way (its destructor writes Qt's settings file, syncing it to disk).
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QWidget>

#include <gtest/gtest.h>

#include "widgets/PngSaveDialog.h"

namespace {

QString nameField(QFileDialog* dialog)
{
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    return field ? field->text() : QString();
}

QString qtSettingsFile()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("QtProject.conf"));
}

}  // namespace

TEST(PngSaveDialogTest, TheNextSaveGetsTheDialogBackAsNewWithoutTheLastSavesHandlers)
{
    QWidget firstParent;
    QWidget secondParent;
    PngSaveDialog* first = PngSaveDialog::make(QStringLiteral("First"), QStringLiteral("one.png"), &firstParent);
    first->setWindowModality(Qt::WindowModal);
    int firstFinished = 0;
    QObject::connect(first, &QDialog::finished, [&firstFinished] { ++firstFinished; });
    first->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
    first->move(first->pos() + QPoint(40, 30));
    first->reject();
    ASSERT_EQ(firstFinished, 1);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    const QPointer<PngSaveDialog> second =
        PngSaveDialog::make(QStringLiteral("Second"), QStringLiteral("two.png"), &secondParent);
    ASSERT_EQ(second.data(), first) << "kept, not destroyed";
    EXPECT_EQ(second->windowTitle(), QStringLiteral("Second"));
    EXPECT_EQ(second->parentWidget(), &secondParent);
    EXPECT_EQ(second->windowModality(), Qt::NonModal);
    EXPECT_FALSE(second->testAttribute(Qt::WA_Moved)) << "placed again when shown";
    EXPECT_EQ(nameField(second), QStringLiteral("two.png"));
    int secondFinished = 0;
    QObject::connect(second, &QDialog::finished, [&secondFinished] { ++secondFinished; });
    second->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second));
    second->reject();
    EXPECT_EQ(secondFinished, 1);
    EXPECT_EQ(firstFinished, 1) << "the first save's handler heard nothing of the second";

    // Kept off its last parent, which may close before the next save.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(second.isNull());
    EXPECT_EQ(second->parentWidget(), nullptr);
}

TEST(PngSaveDialogTest, FinishingASaveLeavesQtsSettingsFileAlone)
{
    const QString settings = qtSettingsFile();
    const QFileInfo before(settings);
    const QDateTime modifiedBefore = before.exists() ? before.lastModified() : QDateTime();
    for (const int response : {QDialog::Rejected, QDialog::Accepted}) {
        SCOPED_TRACE(response);
        PngSaveDialog* dialog = PngSaveDialog::make(QStringLiteral("Save"), QStringLiteral("shot.png"));
        dialog->setDirectory(QDir::tempPath());
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        dialog->done(response);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
        const QFileInfo after(settings);
        EXPECT_EQ(after.exists(), before.exists());
        if (after.exists())
            EXPECT_EQ(after.lastModified(), modifiedBefore);
    }
}

namespace {

QList<PngSaveDialog*> existingDialogs()
{
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QList<PngSaveDialog*> dialogs;
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* dialog = qobject_cast<PngSaveDialog*>(widget))
            dialogs.append(dialog);
    }
    return dialogs;
}

}  // namespace

TEST(PngSaveDialogTest, ADialogBuiltAheadIsTheOneTheNextSaveGetsAndNoneIsBuiltBesideAnother)
{
    // From no dialog at all: one kept by an earlier test of this program goes.
    delete PngSaveDialog::make(QStringLiteral("Earlier"), QStringLiteral("earlier.png"));
    ASSERT_TRUE(existingDialogs().isEmpty());

    PngSaveDialog::prepareAhead();
    PngSaveDialog::prepareAhead();
    ASSERT_TRUE(QTest::qWaitFor([] { return !existingDialogs().isEmpty(); }, 5000));
    QApplication::processEvents();
    const QList<PngSaveDialog*> built = existingDialogs();
    ASSERT_EQ(built.size(), 1);
    EXPECT_FALSE(built.first()->isVisible());

    QWidget parent;
    PngSaveDialog* shown = PngSaveDialog::make(QStringLiteral("Save"), QStringLiteral("shot.png"), &parent);
    EXPECT_EQ(shown, built.first()) << "the next save gets the dialog built ahead";
    EXPECT_EQ(shown->windowTitle(), QStringLiteral("Save"));
    EXPECT_EQ(shown->parentWidget(), &parent);
    EXPECT_EQ(nameField(shown), QStringLiteral("shot.png"));
    shown->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));

    // While that one is open, and once it is kept again, nothing more is built.
    for (const bool open : {true, false}) {
        SCOPED_TRACE(open ? "open" : "kept");
        if (!open)
            shown->reject();
        PngSaveDialog::prepareAhead();
        QTest::qWait(50);
        EXPECT_EQ(existingDialogs(), QList<PngSaveDialog*> {shown});
    }
    EXPECT_EQ(PngSaveDialog::make(QStringLiteral("Next"), QStringLiteral("next.png")), shown);
    shown->reject();
}

namespace {

QStringList g_messages;

void keepMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_messages.append(message);
}

// Every name in the accessible tree below `node`, as a screen reader walking the window asks
// for each child it is told of.
void collectNames(QAccessibleInterface* node, QStringList& names, int depth = 0)
{
    if (!node || depth > 16)
        return;
    const int count = node->childCount();
    for (int i = 0; i < count; ++i) {
        QAccessibleInterface* child = node->child(i);
        if (!child)
            continue;
        names.append(child->text(QAccessible::Name));
        collectNames(child, names, depth + 1);
    }
}

}  // namespace

// Qt's interface of the dialog's list view counted cells from the top of the file model, not
// from the folder shown: an empty folder gave cells that do not exist, each a warning as a
// screen reader walked the dialog (open, and kept after the save).
TEST(PngSaveDialogTest, AScreenReaderWalkingTheDialogFindsEveryFileAndNoMissingCell)
{
    for (const int files : {0, 3}) {
        SCOPED_TRACE(files);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        QStringList expected;
        for (int i = 0; i < files; ++i) {
            const QString name = QStringLiteral("shot-%1.png").arg(i);
            QFile file(folder.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            expected.append(name);
        }
        PngSaveDialog* dialog = PngSaveDialog::make(QStringLiteral("Save"), QStringLiteral("new.png"));
        dialog->setDirectory(folder.path());
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(view->isVisible()) << "the files are shown in the detail view";
        ASSERT_TRUE(QTest::qWaitFor([view, files] { return view->model()->rowCount(view->rootIndex()) == files; }));

        g_messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
        QStringList open;
        collectNames(QAccessible::queryAccessibleInterface(dialog), open);
        dialog->reject();
        QStringList kept;
        collectNames(QAccessible::queryAccessibleInterface(dialog), kept);
        qInstallMessageHandler(previous);

        EXPECT_TRUE(g_messages.filter(QStringLiteral("Invalid index")).isEmpty()) << g_messages.join(QLatin1Char('\n')).toStdString();
        for (const QString& name : expected)
            EXPECT_TRUE(open.contains(name)) << name.toStdString();
    }
}
