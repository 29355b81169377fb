/*
 * Checks that an answer queued through ModalDialog is used when its own dialog type comes, and
 * that a different type ends the process. Since that end would take the test runner with it, the
 * slot starts this same executable as a child. There main sees the role argument and runs
 * meetMessageBox instead of the tests, and the parent judges the child by exit status, exit code
 * and standard error.
 */
#include "ui/ModalDialog.h"

#include <QApplication>
#include <QFontDialog>
#include <QMessageBox>
#include <QProcess>
#include <QtTest>

namespace {
const char ChildRole[] = "--meet-a-message-box-with";

// In the child: queues an answer for the named dialog, then a message box comes.
int meetMessageBox(const QString& queuedFor)
{
    if (queuedFor == QLatin1String("QMessageBox"))
        ModalDialog::setNextAnswer<QMessageBox>([](QMessageBox&) { return int(QMessageBox::Retry); });
    else
        ModalDialog::setNextAnswer<QFontDialog>([](QFontDialog&) { return int(QDialog::Accepted); });
    QMessageBox box(QMessageBox::Warning, QStringLiteral("エラー"), QStringLiteral("text"),
        QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore);
    // Retry is the queued answer, so 0 means it came through; 3 marks a box that returned
    // something else.
    return ModalDialog::exec(box) == QMessageBox::Retry ? 0 : 3;
}
} // namespace

class TestModalDialog : public QObject
{
    Q_OBJECT
private slots:
    void answerMeetsItsDialog_data();
    void answerMeetsItsDialog();
};

void TestModalDialog::answerMeetsItsDialog_data()
{
    QTest::addColumn<QString>("queuedFor");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QString>("said");
    QTest::newRow("the answer's own dialog is answered") << "QMessageBox" << true << "";
    // Acting on the wrong dialog is undefined; leaving it to a user hangs the suite.
    QTest::newRow("another dialog ends the process and names both")
        << "QFontDialog" << false << "A dialog answer queued for QFontDialog met QMessageBox \"エラー\"";
}

void TestModalDialog::answerMeetsItsDialog()
{
    QFETCH(QString, queuedFor);
    QFETCH(bool, answered);
    QFETCH(QString, said);
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), { QString::fromLatin1(ChildRole), queuedFor });
    // A child left waiting for a user fails here after 60 seconds instead of blocking the run.
    QVERIFY(child.waitForFinished(60000));
    const QString err = QString::fromUtf8(child.readAllStandardError());
    // The exit code has no meaning after a crash, so the status is tested first.
    QCOMPARE(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, answered);
    if (!said.isEmpty())
        QVERIFY2(err.contains(said), qPrintable(err));
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], ChildRole) == 0)
        return meetMessageBox(QString::fromLocal8Bit(argv[2]));
    TestModalDialog test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_modaldialog.moc"
