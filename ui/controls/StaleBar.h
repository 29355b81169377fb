#pragma once

#include <QDateTime>
#include <QWidget>

class QLabel;

// A bar above the text view, in the find bar's style, that says the page shown is an earlier
// copy: this run's download of it failed, or the run ended before it.
class TStaleBar : public QWidget
{
    Q_OBJECT
public:
    explicit TStaleBar(QWidget* parent = nullptr);

    // Shows the bar for a copy fetched at that moment (local time).
    void showFor(const QDateTime& fetched);
    // Shows the bar for an earlier copy of the day the member chose to see.
    void showCopyOf(const QDateTime& fetched);
    QString text() const;

    // "今回の取得に失敗しました。表示中は M/D HH:MM に取得した内容です。"
    static QString textFor(const QDateTime& fetched);
    // "表示中は HH:MM に取得した内容です。"
    static QString copyTextFor(const QDateTime& fetched);

private:
    void showText(const QString& text);

    QLabel* m_label;
};
