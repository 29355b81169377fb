#include "ui/ModalDialog.h"

#include <QDialog>

#include <deque>

namespace {
std::deque<ModalDialog::Answer>& queue()
{
    static std::deque<ModalDialog::Answer> answers;
    return answers;
}
}

void ModalDialog::setNextAnswer(Answer answer)
{
    queue().push_back(std::move(answer));
}

int ModalDialog::pendingAnswers()
{
    return int(queue().size());
}

void ModalDialog::clearAnswers()
{
    queue().clear();
}

int ModalDialog::exec(QDialog& dialog)
{
    if (queue().empty())
        return dialog.exec();
    const Answer answer = std::move(queue().front());
    queue().pop_front();
    const int result = answer(dialog);
    dialog.setResult(result);
    return result;
}

void ModalDialog::open(QDialog& dialog, bool windowModal, std::function<void(int)> done)
{
    if (!queue().empty()) {
        done(exec(dialog));
        return;
    }
    QObject::connect(
        &dialog, &QDialog::finished, &dialog, [done = std::move(done)](int result) { done(result); });
    if (windowModal) {
        dialog.open();
    } else {
        // A message box makes itself modal when it is built; this one must block nothing.
        dialog.setModal(false);
        dialog.setWindowModality(Qt::NonModal);
        dialog.show();
    }
}
