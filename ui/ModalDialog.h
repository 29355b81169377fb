#pragma once

#include <QDialog>

#include <functional>
#include <optional>
#include <type_traits>

// Every modal dialog of the program is shown through here, so that a test states the answer
// before the action instead of polling for the active modal widget. Users get the real dialog.
class ModalDialog
{
public:
    // Queues an answer for the next dialog shown; queued answers are taken in order. The answer
    // names the dialog it is for: meeting another kind (a keyring box where the settings dialog
    // was expected) ends the process loudly instead of acting on the wrong window.
    // It gets the dialog ready to show, may fill it in as a user would, and returns its result
    // code (QDialog::Accepted, or the QMessageBox::StandardButton a user pressed).
    template <class Dialog>
    static void setNextAnswer(std::type_identity_t<std::function<int(Dialog&)>> answer)
    {
        enqueue(Dialog::staticMetaObject.className(),
            [answer = std::move(answer)](QDialog& dialog) -> std::optional<int> {
                auto* expected = dynamic_cast<Dialog*>(&dialog);
                if (!expected)
                    return std::nullopt;
                return answer(*expected);
            });
    }
    static int pendingAnswers();
    static void clearAnswers();

    // Runs the next queued answer on dialog, or else shows it modally; returns its result code.
    static int exec(QDialog& dialog);
    // The same without waiting: done gets the result code, at once for a queued answer, else when
    // the dialog is finished. Window-modal blocks the dialog's own window only; else it blocks none.
    static void open(QDialog& dialog, bool windowModal, std::function<void(int)> done);

private:
    using Answer = std::function<std::optional<int>(QDialog& dialog)>;
    static void enqueue(const char* dialogClass, Answer answer);
};
