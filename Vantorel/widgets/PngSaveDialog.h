#pragma once

#include <QFileDialog>
#include <QString>

// The save dialog of a picture, which is always written as PNG: whatever name is typed, the
// file written is pngFilePath() of it ("x.jpg" becomes "x.jpg.png"), and that is the file the
// dialog names when it asks whether to replace an existing one. Widget-based, so that it
// behaves the same on every desktop.
class PngSaveDialog : public QFileDialog {
    Q_OBJECT
public:
    PngSaveDialog(const QString& title, const QString& suggestedName, QWidget* parent = nullptr);

    // The file that will be written for the accepted name; empty when none was accepted.
    QString pngPath() const;

public slots:
    void accept() override;
};
