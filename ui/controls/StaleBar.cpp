/*
 * A one-label strip that stays hidden until it is given a fetch time. Both show methods format
 * that time with their static text function and hand the result to showText(), which sets the
 * label and the accessible names before showing the bar.
 */
#include "ui/controls/StaleBar.h"

#include <QHBoxLayout>
#include <QLabel>

TStaleBar::TStaleBar(QWidget* parent)
    : QWidget(parent)
    , m_label(new QLabel(this))
{
    setObjectName(QStringLiteral("StaleBar1"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(4);
    m_label->setObjectName(QStringLiteral("StaleText"));
    // Screen readers read the label; the bar itself carries the same text as its name.
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(m_label, 1);
    // Hidden explicitly, so that showing the parent does not bring up an empty bar.
    hide();
}

QString TStaleBar::textFor(const QDateTime& fetched)
{
    // Month and day are not padded but the time is: 5 March, 9:05 reads "3/5 09:05".
    return QStringLiteral("今回の取得に失敗しました。表示中は %1/%2 %3 に取得した内容です。")
        .arg(fetched.date().month())
        .arg(fetched.date().day())
        .arg(fetched.time().toString(QStringLiteral("HH:mm")));
}

QString TStaleBar::copyTextFor(const QDateTime& fetched)
{
    return QStringLiteral("表示中は %1 に取得した内容です。")
        .arg(fetched.time().toString(QStringLiteral("HH:mm")));
}

void TStaleBar::showFor(const QDateTime& fetched)
{
    showText(textFor(fetched));
}

void TStaleBar::showCopyOf(const QDateTime& fetched)
{
    showText(copyTextFor(fetched));
}

void TStaleBar::showText(const QString& text)
{
    m_label->setText(text);
    m_label->setAccessibleName(text);
    setAccessibleName(text);
    show();
}

QString TStaleBar::text() const
{
    return m_label->text();
}
