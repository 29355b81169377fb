#pragma once

#include <QDialog>

// The about dialog; created hidden at start-up and shown modally by the about command.
class TFormVer : public QDialog
{
    Q_OBJECT
public:
    explicit TFormVer(QWidget* parent = nullptr);
};
