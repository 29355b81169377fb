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
    QString text() const;

    // "今回の取得に失敗しました。表示中は M/D HH:MM に取得した内容です。"
    static QString textFor(const QDateTime& fetched);

private:
    QLabel* m_label;
};
