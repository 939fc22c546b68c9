#include "widgets/PngSaveDialog.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QUrl>

#include "shell/ImageSaveLocation.h"
#include "shell/PngFileName.h"

PngSaveDialog::PngSaveDialog(const QString& title, const QString& suggestedName, QWidget* parent)
    : QFileDialog(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setWindowTitle(title);
    setNameFilter(QStringLiteral("PNG (*.png)"));
    setDefaultSuffix(QStringLiteral("png"));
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
