/*
 * Shows dialogs, or runs prepared answers on them, from one process-wide first-in, first-out
 * queue. Both entry points check that queue first: a waiting answer is consumed and supplies the
 * result code, and only an empty queue lets Qt show the dialog.
 */
#include "ui/ModalDialog.h"

#include <deque>

namespace {
struct QueuedAnswer
{
    const char* dialogClass;
    std::function<std::optional<int>(QDialog&)> answer;
};

std::deque<QueuedAnswer>& queue()
{
    static std::deque<QueuedAnswer> answers;
    return answers;
}
}

void ModalDialog::enqueue(const char* dialogClass, Answer answer)
{
    queue().push_back({ dialogClass, std::move(answer) });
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
    // Taken off the queue before it runs, so an answer that opens another dialog meets the next
    // entry and not itself again.
    const QueuedAnswer next = std::move(queue().front());
    queue().pop_front();
    const std::optional<int> result = next.answer(dialog);
    if (!result) {
        // A test whose answer meets another dialog would otherwise wait for a user forever.
        qFatal("A dialog answer queued for %s met %s \"%s\"", next.dialogClass,
            dialog.metaObject()->className(), qPrintable(dialog.windowTitle()));
    }
    dialog.setResult(*result);
    return *result;
}

void ModalDialog::open(QDialog& dialog, bool windowModal, std::function<void(int)> done)
{
    if (!queue().empty()) {
        done(exec(dialog));
        return;
    }
    // The dialog is also the connection's context, so done cannot run once it is destroyed.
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
