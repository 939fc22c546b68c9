#pragma once

#include <QFileDialog>
#include <QString>

// The save dialog of a picture, which is always written as PNG: whatever name is typed, the
// file written is pngFilePath() of it ("x.jpg" becomes "x.jpg.png"), and that is the file the
// dialog names when it asks whether to replace an existing one. Widget-based, so that it
// behaves the same on every desktop.
//
// A finished dialog is kept for the next save rather than destroyed: QFileDialog's destructor
// writes Qt's QtProject.conf, locking it and syncing it to disk on the interface thread (a
// quarter of a second on a busy disk, right as the picture is being written). The one kept is
// destroyed when the application quits.
class PngSaveDialog : public QFileDialog {
    Q_OBJECT
public:
    // A dialog for one save, as a new one would be: titled `title`, proposing `suggestedName`
    // in the remembered folder, on `parent`, not modal, placed and sized afresh when shown. It
    // is the one kept from an earlier save when there is one. Connections to finished() last
    // for this save only.
    static PngSaveDialog* make(const QString& title, const QString& suggestedName, QWidget* parent = nullptr);

    // Builds, hidden, the dialog that the next make() hands out, when none exists yet: the
    // first one holds the interface thread for tens of milliseconds (the desktop's icon theme
    // read, the dialog's icons decoded, its folder model and Qt's settings file). Called while
    // a save's picture is encoded on a worker. The icon theme is read at once and the dialog
    // built on a later turn of the event loop, so that neither holds it as long as both.
    // Does nothing while a dialog is kept, open or on its way.
    static void prepareAhead();

    ~PngSaveDialog() override;

    // The file that will be written for the accepted name; empty when none was accepted.
    QString pngPath() const;

public slots:
    void accept() override;
    void done(int result) override;

private:
    explicit PngSaveDialog(QWidget* parent);
    void prepare(const QString& title, const QString& suggestedName, QWidget* parent);
    void watchFolder(bool watches);
    // Kept for the next save, or destroyed when one is kept already.
    void recycle();
};
