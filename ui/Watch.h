#pragma once

#include "core/WatchSettings.h"

#include <QDialog>

#include <array>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimeEdit;

// The "自動取得" dialog: whether, how often, in which hours and on which days the pages are
// fetched by themselves, and whether a change is told. A small fixed dialog like 設定.
class TFormWatch : public QDialog
{
    Q_OBJECT
public:
    explicit TFormWatch(QWidget* parent = nullptr);

    void load(const WatchValues& values);
    WatchValues values() const;

    QCheckBox* CheckBox1; // 自動取得する
    QLabel* Label1;
    QSpinBox* SpinEdit1; // minutes
    QLabel* Label2;
    QLabel* Label3;
    QTimeEdit* TimeEdit1; // from
    QLabel* Label4;
    QTimeEdit* TimeEdit2; // to
    QGroupBox* GroupBox1;
    std::array<QCheckBox*, 7> DayBoxes {}; // 日 .. 土
    QCheckBox* CheckBox2; // 変更があれば通知する
    QPushButton* Button1;
    QPushButton* Button2;
};
