#pragma once

#include "core/PageHistory.h"

#include <QDialog>

#include <optional>

class QPushButton;
class QTreeWidget;

// The "履歴" dialog: today's copies of the shown page, oldest first, each with the time it was
// fetched and how many lines it changed against the copy before it; OK shows the one chosen.
class TFormHistory : public QDialog
{
    Q_OBJECT
public:
    explicit TFormHistory(QWidget* parent = nullptr);

    void load(const QList<PageHistory::Copy>& copies);
    // The copy chosen when the dialog was accepted.
    std::optional<PageHistory::Copy> chosen() const;

    // "HH:MM:SS", and how many lines changed or "-" when there is nothing before it.
    static QString timeText(const PageHistory::Copy& copy);
    static QString changedText(const PageHistory::Copy& copy);

    QTreeWidget* ListView1;
    QPushButton* Button1;
    QPushButton* Button2;

private:
    void selectionChanged();

    QList<PageHistory::Copy> m_copies;
};
