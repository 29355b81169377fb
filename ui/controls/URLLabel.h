#pragma once

#include <QColor>
#include <QLabel>

// A label that behaves as a link: its text colour follows the pointer, and a left press opens
// its text with the desktop's default handler.
class TURLLabel : public QLabel
{
    Q_OBJECT
public:
    explicit TURLLabel(QWidget* parent = nullptr);

    bool Executable = false;
    bool HotTrack = true;
    QColor HotColor = QColor(0x00, 0xFF, 0xFF);
    QColor PushedColor = QColor(0xFF, 0x00, 0x00);
    int Tag = 0;

    QColor textColor() const;
    void setTextColor(const QColor& colour);

    // What opening the text asks the desktop for: "mailto:" goes in front of an address that
    // has "@" and no "mailto:" yet (both case-sensitive).
    static QString linkTarget(const QString& text);
    void open() const;

signals:
    // Fired first on every press, before the label's own reaction.
    void mouseDown(Qt::MouseButton button, const QPoint& pos);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QColor m_savedColor;
};
