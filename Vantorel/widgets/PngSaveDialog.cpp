#include "widgets/PngSaveDialog.h"

#include <mutex>
#include <utility>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIcon>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include "shell/ImageSaveLocation.h"
#include "shell/PngFileName.h"

namespace {

// The finished dialog kept for the next save.
QPointer<PngSaveDialog>& keptDialog()
{
    static QPointer<PngSaveDialog> kept;
    return kept;
}

// How many dialogs exist, kept, open or on their way out.
int& liveDialogs()
{
    static int count = 0;
    return count;
}

// Qt's screen-reader interface of a list view counts its cells from the top of the model, not
// from the view's root: for the file dialog's list view, whose root is the folder shown, it
// offers the first file's columns (a folder of many files reads as one) and, for an empty folder,
// cells that do not exist, each warning "QAccessibleTable::child: Invalid index" as a reader
// walks the window. The dialog shows its files in the detail view, whose tree interface
// counts the folder's rows; the list view, never shown, is answered for as a list without cells.
QAccessibleInterface* unusedListViewInterface(const QString& className, QObject* object)
{
    // Asked for each class of the object's hierarchy, most derived first, and while the dialog
    // is being built (it is then a QFileDialog still). The program's only file dialog is this one.
    auto* view = qobject_cast<QListView*>(object);
    if (!view || className != QLatin1String(object->metaObject()->className())
        || view->objectName() != QLatin1String("listView") || !qobject_cast<QFileDialog*>(view->window()))
        return nullptr;
    return new QAccessibleWidget(view, QAccessible::List);
}

// Before the first dialog is built: Qt may look up a view's interface while the dialog builds
// it, and keeps the one it found.
void installListViewInterface()
{
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(unusedListViewInterface); });
}

}  // namespace

PngSaveDialog* PngSaveDialog::make(const QString& title, const QString& suggestedName, QWidget* parent)
{
    PngSaveDialog* dialog = std::exchange(keptDialog(), nullptr).data();
    if (!dialog) {
        installListViewInterface();
        dialog = new PngSaveDialog(parent);
    }
    dialog->prepare(title, suggestedName, parent);
    return dialog;
}

void PngSaveDialog::prepareAhead()
{
    static QPointer<QTimer> pending;
    if (liveDialogs() > 0 || pending)
        return;
    // Qt reads the icon theme on the first icon looked up by name; the dialog's Save button
    // looks up this one.
    QIcon::fromTheme(QStringLiteral("document-save"));
    auto* timer = new QTimer(qApp);
    pending = timer;
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, timer, [timer] {
        timer->deleteLater();
        if (liveDialogs() > 0)
            return;
        installListViewInterface();
        auto* dialog = new PngSaveDialog(nullptr);
        // As a finished dialog is kept: watching no folder until a save shows it.
        dialog->watchFolder(false);
        keptDialog() = dialog;
    });
    // None is built once the program quits: nothing would destroy it.
    connect(qApp, &QCoreApplication::aboutToQuit, timer, &QTimer::stop);
    timer->start(0);
}

PngSaveDialog::PngSaveDialog(QWidget* parent)
    : QFileDialog(parent)
{
    ++liveDialogs();
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setNameFilter(QStringLiteral("PNG (*.png)"));
    setDefaultSuffix(QStringLiteral("png"));
    // The detail view only (see unusedListViewInterface()).
    setViewMode(QFileDialog::Detail);
    for (const char* name : {"listModeButton", "detailModeButton"}) {
        if (auto* button = findChild<QToolButton*>(QLatin1String(name)))
            button->hide();
    }
    // Its settings written once, at the end, as the last dialog would have written them.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { delete this; });
}

PngSaveDialog::~PngSaveDialog()
{
    --liveDialogs();
}

// While kept, the dialog's folder is not watched: the picture just accepted is being written
// there, and each change seen would be handled on the interface thread.
void PngSaveDialog::watchFolder(bool watches)
{
    if (auto* model = findChild<QFileSystemModel*>())
        model->setOption(QFileSystemModel::DontWatchForChanges, !watches);
}

void PngSaveDialog::prepare(const QString& title, const QString& suggestedName, QWidget* parent)
{
    watchFolder(true);
    if (parentWidget() != parent)
        setParent(parent, windowFlags());
    setWindowModality(Qt::NonModal);
    // Placed over its parent and sized to its contents when shown, as a new dialog is.
    setAttribute(Qt::WA_Moved, false);
    setAttribute(Qt::WA_Resized, false);
    setWindowTitle(title);
    if (const std::optional<QUrl> directory = ImageSaveLocation::shared().currentDirectory())
        setDirectoryUrl(*directory);
    selectFile(suggestedName);
}

QString PngSaveDialog::pngPath() const
{
    const QStringList files = selectedFiles();
    return files.isEmpty() ? QString() : pngFilePath(files.constFirst());
}

void PngSaveDialog::accept()
{
    // The name is made the one written before the dialog checks for an existing file, so that
    // its question about replacing a file is about the right one.
    const QStringList files = selectedFiles();
    if (!files.isEmpty() && !QFileInfo(files.constFirst()).isDir()) {
        const QString written = pngFilePath(files.constFirst());
        if (written != files.constFirst()) {
            // The name field holds what was typed; selectFile() leaves it alone while it has
            // the focus, so the suffix goes into the field itself.
            auto* field = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (field && !field->text().isEmpty() && written == files.constFirst() + QStringLiteral(".png"))
                field->setText(field->text() + QStringLiteral(".png"));
            else
                selectFile(written);
        }
    }
    QFileDialog::accept();
}

void PngSaveDialog::done(int result)
{
    // finished() is emitted here, its handlers reading the chosen file before it is let go.
    QFileDialog::done(result);
    if (!isVisible())
        recycle();
}

void PngSaveDialog::recycle()
{
    // This save's handlers must not hear about the next one.
    disconnect(this, &QDialog::finished, nullptr, nullptr);
    watchFolder(false);
    QPointer<PngSaveDialog>& kept = keptDialog();
    if (kept && kept != this) {
        deleteLater();
        return;
    }
    // Off its parent, which may close before the next save.
    setParent(nullptr, windowFlags());
    kept = this;
}
