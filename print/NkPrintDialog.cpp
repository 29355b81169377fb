#include "print/NkPrintDialog.h"

#include "core/Error.h"
#include "print/NkPrinter.h"

#include <QPrintDialog>
#include <QPrinter>

#include <memory>

namespace {

class SystemPrintDialog : public QPrintDialog
{
public:
    using QPrintDialog::QPrintDialog;

protected:
    void showEvent(QShowEvent* event) override
    {
        QPrintDialog::showEvent(event);
        // Qt's own dialog on X11 offers "pages from" even without PrintPageRange; one page has no range.
        if (auto* range = findChild<QWidget*>(QStringLiteral("gbPrintRange")))
            range->hide();
    }
};

} // namespace

TNkPrintDialog::TNkPrintDialog(TNkPrinter& printer, QWidget* parent, Show show)
    : m_printer(printer)
    , m_parent(parent)
    , m_show(std::move(show))
{
}

bool TNkPrintDialog::Execute()
{
    m_printer.checkPrinterList(true);
    if (m_printer.snapshot().count() == 0)
        throw EError(QStringLiteral("デフォルト プリンタが存在しません"));
    // A running job keeps its printer untouched; the command then fails as it starts its own.
    std::unique_ptr<QPrinter> scratch;
    if (m_printer.Printing())
        scratch = std::make_unique<QPrinter>(QPrinter::HighResolution);
    SystemPrintDialog dialog(scratch ? scratch.get() : &m_printer.printer(), m_parent);
    dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize
        | QAbstractPrintDialog::PrintCollateCopies);
    const int result = m_show ? m_show(dialog) : dialog.exec();
    if (result != QDialog::Accepted)
        return false;
    m_printer.Refresh();
    return true;
}
