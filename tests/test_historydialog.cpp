/*
 * Checks the history dialog without any cached pages, using copies made up in memory. load() fills
 * the list, the user's action closes the dialog, and chosen() then tells which copy was taken, if
 * any. The cases cover the text of the rows, each way of accepting or cancelling, and an empty
 * list.
 */
#include "ui/History.h"

#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

namespace {

// The path differs with the hour and minute, which is what lets choosing() tell one copy from
// another. The seconds are fixed at 5, hence the :05 in the expected rows.
PageHistory::Copy copy(int hour, int minute, bool hasPrevious, int changed, bool current = false)
{
    PageHistory::Copy c;
    c.fetched = QDateTime(QDate(2026, 12, 19), QTime(hour, minute, 5));
    c.path = QStringLiteral("/cache/history/20261219/%1%2"
                            "05-t_w.html")
                 .arg(hour, 2, 10, QChar(u'0'))
                 .arg(minute, 2, 10, QChar(u'0'));
    c.hasPrevious = hasPrevious;
    c.changedLines = changed;
    c.current = current;
    return c;
}

// Ordered from oldest to newest, so row 2 is both the newest and the current copy. The first has
// nothing before it to compare with.
const QList<PageHistory::Copy> Copies { copy(9, 0, false, 0), copy(9, 10, true, 2),
    copy(9, 30, true, 1, true) };

QStringList rows(const QTreeWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        texts << list->topLevelItem(i)->text(0) + QLatin1Char('|') + list->topLevelItem(i)->text(1);
    return texts;
}

} // namespace

class TestHistoryDialog : public QObject
{
    Q_OBJECT

private slots:
    void listed();
    void choosing_data();
    void choosing();
    void nothingToChoose();
};

void TestHistoryDialog::listed()
{
    TFormHistory form;
    QCOMPARE(form.windowTitle(), QStringLiteral("履歴"));
    form.load(Copies);
    // A copy without a previous one shows "-" and not its count of 0, and the current copy is
    // marked after its time.
    QCOMPARE(rows(form.ListView1), QStringList({ "09:00:05|-", "09:10:05|2", "09:30:05 (現在)|1" }));
    // Loaded again for another page, nothing of the first stays.
    form.load({ copy(10, 0, true, 7) });
    QCOMPARE(rows(form.ListView1), QStringList { "10:00:05|7" });
}

void TestHistoryDialog::choosing_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("expected"); // the row chosen, -1 for none
    QTest::newRow("OK takes the newest, chosen at opening") << "ok" << 2;
    QTest::newRow("a row clicked, then OK") << "click" << 0;
    QTest::newRow("Enter on a row takes it") << "enter" << 1;
    QTest::newRow("a row double-clicked takes it") << "double" << 0;
    QTest::newRow("Esc takes nothing") << "escape" << -1;
    QTest::newRow("Cancel takes nothing") << "cancel" << -1;
}

void TestHistoryDialog::choosing()
{
    QFETCH(QString, how);
    QFETCH(int, expected);
    TFormHistory form;
    form.load(Copies);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // visualItemRect() gives viewport coordinates, so the mouse events below go to the viewport
    // and not to the list itself.
    const auto rowRect
        = [&](int row) { return form.ListView1->visualItemRect(form.ListView1->topLevelItem(row)); };
    QWidget* viewport = form.ListView1->viewport();
    if (how == "ok") {
        form.Button1->click();
    } else if (how == "click") {
        // Moves the choice away from row 2, chosen at opening, so OK must follow the click.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, rowRect(0).center());
        form.Button1->click();
    } else if (how == "enter") {
        form.ListView1->setCurrentItem(form.ListView1->topLevelItem(1));
        QTest::keyClick(form.ListView1, Qt::Key_Return);
    } else if (how == "double") {
        // As a real double click comes: a click, then the second press as a double click.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, rowRect(0).center());
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, rowRect(0).center());
    } else if (how == "escape") {
        QTest::keyClick(form.ListView1, Qt::Key_Escape);
    } else if (how == "cancel") {
        form.Button2->click();
    }
    QVERIFY(!form.isVisible());
    const std::optional<PageHistory::Copy> chosen = form.chosen();
    // An expected row of -1 means that chosen() must be empty; otherwise the number indexes
    // Copies.
    QCOMPARE(chosen.has_value(), expected >= 0);
    if (chosen)
        QCOMPARE(chosen->path, Copies.at(expected).path);
}

void TestHistoryDialog::nothingToChoose()
{
    TFormHistory form;
    form.load({});
    QVERIFY(!form.Button1->isEnabled());
    form.show();
    QTest::keyClick(form.ListView1, Qt::Key_Return);
    // Return may leave the dialog open or close it; only closing it as accepted fails.
    QVERIFY2(form.isVisible() || form.result() != QDialog::Accepted, "accepted with nothing listed");
    QVERIFY(!form.chosen());
}

QTEST_MAIN(TestHistoryDialog)
#include "test_historydialog.moc"
