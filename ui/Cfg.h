#pragma once

#include <QDialog>

// The settings dialog; created hidden at start-up and shown modally by the settings command.
class TFormCfg : public QDialog
{
    Q_OBJECT
public:
    explicit TFormCfg(QWidget* parent = nullptr);
};
