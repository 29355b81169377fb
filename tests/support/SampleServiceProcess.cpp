#include "SampleServiceProcess.h"

#include <QRegularExpression>

SampleServiceProcess::~SampleServiceProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool SampleServiceProcess::start(const QStringList& options)
{
    m_process.start(QStringLiteral(NIBORA_SAMPLE_SERVICE), QStringList { QStringLiteral("--port"), QStringLiteral("0") } + options);
    if (!m_process.waitForStarted()) {
        m_error = m_process.errorString();
        return false;
    }
    QByteArray line;
    while (!line.endsWith('\n') && m_process.waitForReadyRead(10000))
        line += m_process.readAllStandardOutput();
    const QRegularExpressionMatch m
        = QRegularExpression(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)\n$")).match(QString::fromLatin1(line));
    m_port = m.hasMatch() ? quint16(m.captured(1).toUInt()) : 0;
    if (m_port == 0)
        m_error = QStringLiteral("no listening line: ") + QString::fromLatin1(line + m_process.readAllStandardError());
    return m_port != 0;
}

bool SampleServiceProcess::stop()
{
    m_process.terminate();
    return m_process.waitForFinished(5000) && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}
