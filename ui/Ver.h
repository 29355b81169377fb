#pragma once

#include "ui/HintHandler.h"

#include <QCoreApplication>
#include <QDialog>

#include <array>

class QLabel;
class QMenu;
class QAction;
class QPushButton;
class TURLLabel;

// The about dialog; created hidden at start-up and shown modally by the about command.
class TFormVer : public QDialog
{
    Q_OBJECT
public:
    // The labels are filled once, from the version information of the file at executable.
    explicit TFormVer(
        QWidget* parent = nullptr, const QString& executable = QCoreApplication::applicationFilePath());

    QLabel* Image1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    TURLLabel* URLLabel1;
    QPushButton* Button1;
    QMenu* PopupMenu1;
    QAction* MCopy;

    static QString supportAddress() { return QStringLiteral("https://support.nibora.example/"); }
    static QString copyrightLine() { return QStringLiteral("(C) 2026 Nibora Project"); }

public slots:
    void Button1Click();
    void URLLabelMouseDown(Qt::MouseButton button);
    void MCopyClick();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void FormCreate(const QString& executable);
    void FormShow();
    void giveHintsBack();

    // Link labels by their tag; slot 1 holds URLLabel1.
    std::array<TURLLabel*, 3> m_links {};
    int m_menuSource = 0;
    HintHandler::Handler m_savedHintHandler;
    bool m_hintsTaken = false;
};
