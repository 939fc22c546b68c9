#include "widgets/PngSaveDialog.h"

#include <utility>

#include <QApplication>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIcon>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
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

}  // namespace

PngSaveDialog* PngSaveDialog::make(const QString& title, const QString& suggestedName, QWidget* parent)
{
    PngSaveDialog* dialog = std::exchange(keptDialog(), nullptr).data();
    if (!dialog)
        dialog = new PngSaveDialog(parent);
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
