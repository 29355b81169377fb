#pragma once

#include <functional>

class QDialog;
class QWidget;
class TNkPrinter;

// The desktop's print dialog on the wrapper's printer: printer, copies and printing to a PDF
// file; no page range, no selection. Built per Execute, since a printer-list change replaces
// the printer object the dialog works on.
class TNkPrintDialog
{
public:
    // Shows the dialog modally and returns its result code; the program passes its dialog seam.
    using Show = std::function<int(QDialog& dialog)>;

    explicit TNkPrintDialog(TNkPrinter& printer, QWidget* parent = nullptr, Show show = {});

    // True when the user confirmed; the wrapper has then read the chosen printer again.
    bool Execute();

private:
    TNkPrinter& m_printer;
    QWidget* m_parent;
    Show m_show;
};
