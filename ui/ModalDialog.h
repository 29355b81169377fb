#pragma once

#include <functional>

class QDialog;

// Every modal dialog of the program is shown through here, so that a test states the answer
// before the action instead of polling for the active modal widget. Users get the real dialog.
class ModalDialog
{
public:
    // Gets the dialog ready to show; may fill it in as a user would and returns its result code
    // (QDialog::Accepted, or the QMessageBox::StandardButton a user pressed).
    using Answer = std::function<int(QDialog& dialog)>;

    // Queues an answer for the next dialog shown; queued answers are taken in order.
    static void setNextAnswer(Answer answer);
    static int pendingAnswers();
    static void clearAnswers();

    // Runs the next queued answer on dialog, or else shows it modally; returns its result code.
    static int exec(QDialog& dialog);
    // The same without waiting: done gets the result code, at once for a queued answer, else when
    // the dialog is finished. Window-modal blocks the dialog's own window only; else it blocks none.
    static void open(QDialog& dialog, bool windowModal, std::function<void(int)> done);
};
