#pragma once

#include <QProxyStyle>

// Line edit style that hides a password behind "*" whatever mark the desktop style draws. A style
// sheet could say the same, but it would bring in Qt's whole style-sheet engine before the first frame.
class PasswordMarkStyle : public QProxyStyle
{
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
        QStyleHintReturn* returnData) const override;
};
