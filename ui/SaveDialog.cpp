#include "ui/SaveDialog.h"

#include "ui/Application.h"
#include "ui/ModalDialog.h"

#include <QDir>
#include <QFileInfo>

TSaveDialog::TSaveDialog(QWidget* parent)
    : QFileDialog(parent, QString(), QStringLiteral("."))
{
    setObjectName(QStringLiteral("SaveDialog1"));
    setAcceptMode(AcceptSave);
    setFileMode(AnyFile);
    setDefaultSuffix(QStringLiteral("txt"));
    setNameFilters({ QStringLiteral("テキスト(.txt) (*.txt)"), QStringLiteral("拡張子なし (*)") });
    // Qt's own dialog on every desktop, so the folder and overwrite checks below always run; the
    // overwrite question is ours so that it goes through ModalDialog like every box. The filters
    // show only their names, "テキスト(.txt)" and "拡張子なし".
    setOptions(DontUseNativeDialog | DontConfirmOverwrite | HideNameFilterDetails);
    setSizeGripEnabled(true);
}

QString TSaveDialog::execute()
{
    if (!m_fileName.isEmpty()) {
        selectNameFilter(m_filter);
        selectFile(m_fileName);
    }
    setResult(Rejected); // as exec() starts, so an answer that is refused never reads the last one
    if (ModalDialog::exec(*this) != Accepted)
        return {};
    const QStringList files = selectedFiles();
    if (files.isEmpty())
        return {};
    m_fileName = files.first();
    m_filter = selectedNameFilter();
    return m_fileName;
}

void TSaveDialog::accept()
{
    const QStringList files = selectedFiles();
    if (files.isEmpty())
        return;
    const QFileInfo chosen(files.first());
    if (chosen.isDir() || files.first().endsWith(QLatin1Char('/'))) {
        QFileDialog::accept(); // opens the folder
        return;
    }
    if (!chosen.dir().exists()) {
        TApplication::messageBox(QMessageBox::Warning, windowTitle(),
            QStringLiteral("%1\nパスが存在しません。\nパスが正しいかどうか確認してください。")
                .arg(QDir::toNativeSeparators(chosen.filePath())),
            QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok, this);
        return;
    }
    if (chosen.exists()
        && TApplication::messageBox(QMessageBox::Warning, windowTitle(),
               QStringLiteral("%1 は既に存在します。\n上書きしますか?")
                   .arg(QDir::toNativeSeparators(chosen.filePath())),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No, QMessageBox::No, this)
            != QMessageBox::Yes)
        return;
    QFileDialog::accept();
}
