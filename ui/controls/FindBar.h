#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;
class TMemoOrvex;

// A small bar under the text view that finds typed text in its decoded lines; not modal, so
// the view scrolls and the menus work while it is open.
class TFindBar : public QWidget
{
    Q_OBJECT
public:
    explicit TFindBar(TMemoOrvex* memo, QWidget* parent = nullptr);

    // Shows the bar with its text selected and the focus in it.
    void open();
    // With no text yet they open the bar.
    void findNext() { find(false, false); }
    void findPrevious() { find(true, false); }
    QLineEdit* edit() const { return m_edit; }

    static QString notFoundText(const QString& query);
    static QString wrappedText(bool backward);

signals:
    // For the status bar's first panel.
    void message(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // From the match shown on: on to the next or back to the previous one; `again` keeps a
    // match that still fits after the text was changed.
    void find(bool backward, bool again);

    TMemoOrvex* m_memo;
    QLineEdit* m_edit;
    QToolButton* m_previous;
    QToolButton* m_next;
    QToolButton* m_close;
};
