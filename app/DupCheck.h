#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

// Single-instance guard per executable name: a per-user lock the kernel drops when the
// process dies, and a per-user local socket through which a second start can find the first.
class TDupCheck : public QObject
{
    Q_OBJECT
public:
    // Throws EError "Can not Create Mutex" when the lock cannot be created.
    explicit TDupCheck(const QString& executablePath, QObject* parent = nullptr);
    ~TDupCheck() override;

    // File name without directory and without the extension from its last ".".
    static QString instanceName(const QString& executablePath);
    // The application window's first title: the file name cut at its first ".", lower case after
    // the first character.
    static QString initialTitle(const QString& executablePath);
    // Compares ASCII letters without case, every other byte exactly; reads at most 78 characters.
    static bool titleMatches(const QByteArray& title, const QByteArray& instanceName);

    bool isFirstInstance() const { return m_first; }

    // What this instance answers when a second start asks for its application window's title.
    void setApplicationTitle(const QString& title) { m_title = title; }

signals:
    // A second start found this instance: come to the foreground, restore when minimised.
    void raiseRequested();

private:
    void listen(const QByteArray& socketPath);
    void answerClient();
    void searchFirst(const QByteArray& socketPath, const QByteArray& name);

    bool m_first = false;
    int m_lockFd = -1;
    int m_serverFd = -1;
    QByteArray m_socketPath;
    QString m_title;
    QSocketNotifier* m_server = nullptr;
};
