/*
 * Shows a list of page copies and hands back the one picked. load() fills the rows in the order of
 * the list it keeps in m_copies, and chosen() maps the current row back to that list by index, so
 * the rows must not be sorted or moved on their own. The OK button follows the current row through
 * selectionChanged(), and the caller runs the dialog between load() and chosen().
 */
#include "ui/History.h"

#include "ui/Application.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>

TFormHistory::TFormHistory(QWidget* parent)
    : QDialog(parent,
        Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
            | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("FormHistory"));
    setWindowTitle(QStringLiteral("履歴"));
    setFont(TApplication::windowFace());
    setFixedSize(265, 250);

    ListView1 = new QTreeWidget(this);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setGeometry(8, 8, 249, 197);
    ListView1->setColumnCount(2);
    ListView1->setHeaderLabels({ QStringLiteral("取得時刻"), QStringLiteral("変更行数") });
    ListView1->setRootIsDecorated(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setAllColumnsShowFocus(true);
    ListView1->header()->setSectionsMovable(false);
    ListView1->setColumnWidth(0, 130);
    ListView1->setAccessibleName(QStringLiteral("今日の取得"));
    connect(ListView1, &QTreeWidget::itemSelectionChanged, this, &TFormHistory::selectionChanged);
    // Enter on a row, or a double click whatever the style says of activation.
    const auto take = [this] {
        // Button1 is read when the signal fires, not at connection time, when it is not created
        // yet; a disabled OK also blocks this shortcut.
        if (Button1->isEnabled())
            accept();
    };
    connect(ListView1, &QTreeWidget::itemActivated, this, take);
    connect(ListView1, &QTreeWidget::itemDoubleClicked, this, take);

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(94, 216, 75, 25);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(182, 216, 75, 25);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    // No row exists yet, so OK starts disabled.
    selectionChanged();
}

QString TFormHistory::timeText(const PageHistory::Copy& copy)
{
    const QString time = copy.fetched.toString(u"HH:mm:ss");
    return copy.current ? time + QStringLiteral(" (現在)") : time;
}

QString TFormHistory::changedText(const PageHistory::Copy& copy)
{
    return copy.hasPrevious ? QString::number(copy.changedLines) : QStringLiteral("-");
}

void TFormHistory::load(const QList<PageHistory::Copy>& copies)
{
    m_copies = copies;
    ListView1->clear();
    for (const PageHistory::Copy& copy : copies) {
        auto* item = new QTreeWidgetItem(ListView1, { timeText(copy), changedText(copy) });
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    // The newest first in view, as the one a member most likely wants.
    if (QTreeWidgetItem* last = ListView1->topLevelItem(ListView1->topLevelItemCount() - 1)) {
        ListView1->setCurrentItem(last);
        ListView1->scrollToItem(last);
    }
    ListView1->setFocus(Qt::OtherFocusReason);
    // Needed for an empty list too: topLevelItem(-1) gives null, no row becomes current, and OK
    // has to go off.
    selectionChanged();
}

std::optional<PageHistory::Copy> TFormHistory::chosen() const
{
    // A row stays current after a cancel, so only the dialog's result tells a choice from a
    // dismissal.
    if (result() != QDialog::Accepted)
        return std::nullopt;
    // Without a current item the index is -1, which the range check turns into nullopt.
    const int row = ListView1->indexOfTopLevelItem(ListView1->currentItem());
    if (row < 0 || row >= m_copies.size())
        return std::nullopt;
    return m_copies.at(row);
}

void TFormHistory::selectionChanged()
{
    // Tests the current item rather than the selection, because chosen() reads the current item
    // too.
    Button1->setEnabled(ListView1->currentItem() != nullptr);
}
