#pragma once

#include "ui/controls/MemoOrvex.h"

#include <QApplication>
#include <QFont>
#include <QWindow>

// The view as the benchmarks time it: the program's face and margins in an 800 × 600 window,
// shown and exposed, so that paints really draw.
inline void showBenchMemo(QApplication& app, TMemoOrvex& memo)
{
    QFont font(QStringLiteral("IPAGothic"));
    font.setPixelSize(12);
    memo.setFont(font);
    memo.resize(800, 600);
    memo.Margin().setTop(5);
    memo.Margin().setLeft(5);
    memo.show();
    while (!memo.windowHandle() || !memo.windowHandle()->isExposed())
        app.processEvents();
}
