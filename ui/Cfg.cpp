#include "Cfg.h"

TFormCfg::TFormCfg(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("環境設定"));
}
