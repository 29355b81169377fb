#pragma once

#include <QFileDialog>

// The save dialog of the main window, created once with it so that the name and filter chosen
// last are offered again: default extension "txt", text files or any name, the current folder
// first, asks before replacing a file, refuses a folder that does not exist.
class TSaveDialog : public QFileDialog
{
    Q_OBJECT
public:
    explicit TSaveDialog(QWidget* parent = nullptr);

    // Shows the dialog through ModalDialog; returns the chosen path, or empty when cancelled.
    QString execute();

public slots:
    void accept() override;

private:
    QString m_fileName;
    QString m_filter;
};
