#include "Ver.h"

TFormVer::TFormVer(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("バージョン情報"));
}
