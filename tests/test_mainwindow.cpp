#include "Application.h"
#include "Error.h"
#include "FixtureHttpServer.h"
#include "Main.h"
#include "MemoOrvex.h"
#include "TempSettings.h"
#include "TestData.h"

#include <QAbstractButton>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QMessageBox>
#include <QLabel>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

QByteArray page(int index)
{
    return "<HTML><BODY>\r\n<PRE>\r\n\x83\x79\x81\x5b\x83\x57 " + QByteArray::number(index)
        + "\r\n 1  \x83\x6e\x83\x8b\x83\x45\x83\x89\x83\x89  480(+4)\r\n</PRE>\r\n</BODY></HTML>\r\n";
}

QList<QByteArray> block(int index)
{
    return { "\x83\x79\x81\x5b\x83\x57 " + QByteArray::number(index), " 1  \x83\x6e\x83\x8b\x83\x45\x83\x89\x83\x89  480(+4)" };
}

// Answers the next modal message box that appears by clicking the button with the given role.
void answerNextBox(QMessageBox::StandardButton button, QString* text = nullptr, QString* title = nullptr)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (text)
            *text = box->text();
        if (title)
            *title = box->windowTitle();
        box->button(button)->click();
        timer->stop();
        timer->deleteLater();
    });
    timer->start();
}

struct Fixture
{
    TempSettings settings;
    FixtureHttpServer server;
    QString service = TempSettings::uniqueService();
    std::unique_ptr<TFormMain> window;

    explicit Fixture(const QByteArray& extraSettings = {})
    {
        server.listen();
        for (int i = 0; i < PageTable::size(); ++i)
            server.setAnswer(memberPagePath(i), { FixtureHttpServer::response(200, "OK", page(i)) });
        settings.write("[URL]\r\nHP=" + server.url("/") + "\r\n[User]\r\nName=member\r\n" + extraSettings);
        window = std::make_unique<TFormMain>(paths());
    }
    ~Fixture() { CredentialStore(service).remove(); }

    ProgramPaths paths() const
    {
        return { settings.dir() + QStringLiteral("/nibora"), service, settings.path(), settings.dir() + QLatin1Char('/') };
    }
    QString cacheFile(int index) const { return settings.dir() + QLatin1Char('/') + QString::fromLatin1(window->pages()[index].FileName); }
};

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void init() { TFormMain::setErrorBoxSeam({}); }
    void startupState();
    void memoFontKeepsColumns();
    void fetchShowsFirstEnabledPage();
    void errorBoxIsARealMessageBox();
    void missingPageKeepsTheShownOne();
    void pageBeingFetchedShowsItsEarlierCopy();
    void closeDuringADripEndsTheRunWithinTheGrace();
    void hintsGoToPanelZero();
    void panelWidthsFollowTheWindow();
    void unwritableSettingsRefuseTheClose();
    void reportText_data();
    void reportText();
};

void TestMainWindow::startupState()
{
    Fixture f("[GET]\r\nW=0\r\n");
    QVERIFY(!f.window->ActionTW->isEnabled());
    QVERIFY(!f.window->ActionPW->isEnabled());
    QVERIFY(f.window->ActionTE->isEnabled());
    QVERIFY(f.window->ActionTL->isEnabled());
    QVERIFY(f.window->ActionExecGet->isEnabled());
    QVERIFY(!f.window->ActionCancel->isEnabled());
    QVERIFY(!f.window->ActionContent->isVisible());
    QCOMPARE(f.window->windowTitle(), QStringLiteral("Kizamino"));
    for (int i = 0; i < 3; ++i)
        QVERIFY(f.window->panelText(i).isEmpty());
}

void TestMainWindow::memoFontKeepsColumns()
{
    Fixture f;
    const QFont font = f.window->memo()->font();
    QCOMPARE(QFontInfo(font).family(), QStringLiteral("IPAGothic"));
    QCOMPARE(font.pixelSize(), 12);
    const QFontMetrics metrics(font);
    const int half = metrics.horizontalAdvance(QLatin1Char('a'));
    for (const QString& wide : { QStringLiteral("あ"), QStringLiteral("馬"), QStringLiteral("◎"), QStringLiteral("Ａ") })
        QCOMPARE(metrics.horizontalAdvance(wide), 2 * half);
    QCOMPARE(metrics.horizontalAdvance(QStringLiteral("ｶ")), half);
}

void TestMainWindow::fetchShowsFirstEnabledPage()
{
    Fixture f("[GET]\r\nW=0\r\n");
    f.window->show();
    f.window->ActionExecGet->trigger();
    QCOMPARE(f.server.requests().size(), 3);
    QCOMPARE(f.window->memo()->lines(), block(2));
    QVERIFY2(f.window->panelText(1).startsWith(QStringLiteral("取得日時 : ")), qPrintable(f.window->panelText(1)));
    QCOMPARE(f.window->panelText(2), QStringLiteral("関東直前"));
    QVERIFY(f.window->ActionTE->isChecked());
    QVERIFY(f.window->viewButton(2)->isChecked());
    QVERIFY(f.window->ActionExecGet->isEnabled());
    QVERIFY(!f.window->ActionCancel->isEnabled());

    // The view command of another page switches text, marks and caption.
    f.window->ActionTL->trigger();
    QCOMPARE(f.window->memo()->lines(), block(4));
    QCOMPARE(f.window->panelText(2), QStringLiteral("ローカル直前"));
    QVERIFY(!f.window->ActionTE->isChecked());
    QVERIFY(f.window->viewButton(4)->isChecked());
    QVERIFY(!f.window->viewButton(2)->isChecked());
}

void TestMainWindow::errorBoxIsARealMessageBox()
{
    Fixture f("[GET]\r\nE=0\r\nL=0\r\n");
    f.window->show();
    f.server.queueAnswer(memberPagePath(0), { FixtureHttpServer::response(401, "Authorization Required") });
    QString text, title;
    answerNextBox(QMessageBox::Retry, &text, &title);
    f.window->ActionExecGet->trigger();
    QCOMPARE(title, QStringLiteral("エラー"));
    QCOMPARE(text, QStringLiteral("関西直前\r\nAuthorization Required"));
    QCOMPARE(f.server.requests().size(), 3); // page 0 twice, then page 1
    QCOMPARE(f.window->memo()->lines(), block(0));
}

void TestMainWindow::missingPageKeepsTheShownOne()
{
    Fixture f;
    QFile shown(f.cacheFile(0));
    QVERIFY(shown.open(QIODevice::WriteOnly));
    shown.write(page(0));
    shown.close();
    f.window->ActionTW->trigger();
    const QString panel1 = f.window->panelText(1);
    try {
        f.window->ActionPW->trigger();
        QFAIL("a missing page was shown");
    } catch (const EError& e) {
        QCOMPARE(e.message(), QStringLiteral("ファイル %1 は開けません").arg(f.cacheFile(1)));
    }
    QVERIFY(f.window->ActionPW->isChecked());
    QVERIFY(!f.window->ActionTW->isChecked());
    QVERIFY(f.window->viewButton(1)->isChecked());
    QCOMPARE(f.window->memo()->lines(), block(0));
    QCOMPARE(f.window->panelText(1), panel1);
    QCOMPARE(f.window->panelText(2), QStringLiteral("関西直前"));
}

void TestMainWindow::pageBeingFetchedShowsItsEarlierCopy()
{
    Fixture f("[GET]\r\nE=0\r\nL=0\r\n");
    QFile earlier(f.cacheFile(0));
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write(page(7));
    earlier.close();
    f.server.setAnswer(memberPagePath(0), { FixtureHttpServer::response(200, "OK", page(0)), -1, true });
    QList<QByteArray> shownMeanwhile;
    connect(&f.server, &FixtureHttpServer::requestReceived, this, [&](const QByteArray& request) {
        if (!request.contains(memberPagePath(0)))
            return;
        f.window->ActionTW->trigger(); // the user picks the page while it is arriving
        shownMeanwhile = f.window->memo()->lines();
        QTimer::singleShot(0, &f.server, &FixtureHttpServer::release);
    });
    f.window->ActionExecGet->trigger();
    QCOMPARE(shownMeanwhile, block(7));
    QCOMPARE(f.window->memo()->lines(), block(0));
}

void TestMainWindow::closeDuringADripEndsTheRunWithinTheGrace()
{
    Fixture f("[GET]\r\nE=0\r\nL=0\r\n");
    f.window->show();
    QFile earlier(f.cacheFile(0));
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write(page(7));
    earlier.close();
    // A byte every 50 ms keeps the idle timer alive for ever: only the close's grace ends it.
    const QByteArray body = page(0) + QByteArray(100000, ' ');
    FixtureHttpServer::Answer drip { FixtureHttpServer::response(200, "OK", body) };
    drip.dripMs = 50;
    f.server.setAnswer(memberPagePath(0), drip);
    QStringList boxes;
    TFormMain::setErrorBoxSeam([&](const QString& text) {
        boxes << text;
        return FetchRunHost::ErrorAnswer::Abort;
    });
    connect(&f.server, &FixtureHttpServer::requestReceived, this, [&] { QVERIFY(f.window->close()); });
    f.window->ActionExecGet->trigger(); // returns once the run has given up
    QVERIFY(!f.window->isVisible());
    QCOMPARE(boxes, QStringList());
    QCOMPARE(f.server.requests().size(), 1); // nothing more is fetched once the grace is spent
    QFile kept(f.cacheFile(0));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), page(7));
    QVERIFY(f.window->ActionExecGet->isEnabled());
    QVERIFY(!f.window->ActionCancel->isEnabled());
}

void TestMainWindow::hintsGoToPanelZero()
{
    Fixture f;
    QStatusTipEvent tip(QStringLiteral("直前情報を取得します"));
    QApplication::sendEvent(f.window.get(), &tip);
    QCOMPARE(f.window->panelText(0), QStringLiteral("直前情報を取得します"));
    QStatusTipEvent leave { QString() };
    QApplication::sendEvent(f.window.get(), &leave);
    QCOMPARE(f.window->panelText(0), QString());
}

void TestMainWindow::panelWidthsFollowTheWindow()
{
    Fixture f;
    f.window->show();
    f.window->resize(572 - (f.window->frameGeometry().width() - f.window->width()), 389);
    QTRY_COMPARE(f.window->frameGeometry().width(), 572);
    const auto labels = f.window->statusBar()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(labels.size(), 3);
    QCOMPARE(labels.at(0)->width(), 312);
    QCOMPARE(labels.at(1)->width(), 160);
}

void TestMainWindow::unwritableSettingsRefuseTheClose()
{
    Fixture f;
    f.window->show();
    const QByteArray before = f.settings.read();
    QVERIFY(QFile::setPermissions(f.settings.path(), QFileDevice::ReadOwner));
    QString text, title;
    answerNextBox(QMessageBox::Ok, &text, &title);
    QVERIFY(!f.window->close());
    QCOMPARE(title, QStringLiteral("Kizamino"));
    QCOMPARE(text, QStringLiteral("%1 に書き込めません.").arg(f.settings.path()));
    QVERIFY(f.window->isVisible());
    QCOMPARE(f.settings.read(), before);

    QVERIFY(QFile::setPermissions(f.settings.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QVERIFY(f.window->close());
    QVERIFY(f.settings.read().contains("[GET]\r\nW=1\r\nE=1\r\nL=1\r\n"));
}

void TestMainWindow::reportText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter gets a period") << QStringLiteral("Connection refused") << QStringLiteral("Connection refused.");
    QTest::newRow("period stays single") << QStringLiteral("invalid host name.") << QStringLiteral("invalid host name.");
    QTest::newRow("Japanese sorts after the period") << QStringLiteral("開けません") << QStringLiteral("開けません.");
    QTest::newRow("closing parenthesis sorts before it") << QStringLiteral("(Error #10061)") << QStringLiteral("(Error #10061)");
    QTest::newRow("empty message") << QString() << QString();
}

void TestMainWindow::reportText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(TApplication::reportText(message), shown);
}

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_mainwindow.moc"
