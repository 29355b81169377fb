// The yardstick: a plain Qt main window of the program's shape (menu bar, two tool bars, status
// bar, a few lines of Japanese in IPAGothic) that quits after its first paint. Built twice: as
// it is, doing only what the first frame needs, and with NIBORA_REFERENCE_KEYRING_OPENSSL, which
// also reads one keyring password and sets up an OpenSSL client context before it shows.
#ifdef NIBORA_REFERENCE_KEYRING_OPENSSL
#include <openssl/ssl.h>
#include <qt6keychain/keychain.h>

#include <QEventLoop>
#endif

#include "bench/QuitAfterFirstPaint.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);

#ifdef NIBORA_REFERENCE_KEYRING_OPENSSL
    QKeychain::ReadPasswordJob job(QStringLiteral("nibora-bench-reference"));
    job.setAutoDelete(false);
    job.setKey(QStringLiteral("member-password"));
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();

    // A TLS client context with the system's trust store, as an https download needs.
    SSL_CTX* tls = SSL_CTX_new(TLS_client_method());
    if (!tls || SSL_CTX_set_default_verify_paths(tls) != 1)
        return 1;
#endif

    QMainWindow window;
    for (const char* menu : { "ファイル(&F)", "実行(&X)", "表示(&D)", "オプション(&O)", "ヘルプ(&H)" }) {
        QMenu* m = window.menuBar()->addMenu(QString::fromUtf8(menu));
        m->addAction(QStringLiteral("項目(&A)"));
        m->addAction(QStringLiteral("項目(&B)"));
    }
    QToolBar* one = window.addToolBar(QStringLiteral("ツールバー"));
    for (int i = 0; i < 5; ++i)
        one->addAction(QString::number(i));
    window.addToolBarBreak();
    QToolBar* two = window.addToolBar(QStringLiteral("アクションバー"));
    for (const char* caption : { "取得", "中止", "関西", "関西", "関東", "関東", "ﾛｰｶﾙ" })
        two->addAction(QString::fromUtf8(caption));
    for (int i = 0; i < 3; ++i)
        window.statusBar()->addWidget(new QLabel(QStringLiteral("取得日時")));

    auto* label = new QLabel(QStringLiteral("関西直前\n 1  ハルウララ  480(+4)\n 2  ハルウララ  482(-2)"));
    QFont font(QStringLiteral("IPAGothic"));
    font.setPixelSize(12);
    label->setFont(font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    window.setCentralWidget(label);
    window.setGeometry(197, 108, 564, 362);

    QuitAfterFirstPaint quit;
    window.installEventFilter(&quit);
    window.show();
    const int code = app.exec();
#ifdef NIBORA_REFERENCE_KEYRING_OPENSSL
    SSL_CTX_free(tls);
#endif
    return code;
}
