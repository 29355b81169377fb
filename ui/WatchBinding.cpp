/*
 * Runs the dialog on the current settings; only an accepted dialog has its values confirmed into
 * the settings and then announced through valuesChanged.
 */
#include "ui/WatchBinding.h"

#include "ui/ModalDialog.h"
#include "ui/Watch.h"

WatchBinding::WatchBinding(const IniFile& file, QWidget* window)
    : QObject(window)
    , m_settings(file)
    , m_window(window)
{
}

void WatchBinding::edit()
{
    if (!m_form)
        m_form = new TFormWatch(m_window);
    m_form->load(m_settings.values());
    if (ModalDialog::exec(*m_form) != QDialog::Accepted)
        return;
    m_settings.confirm(m_form->values());
    emit valuesChanged(m_settings.values());
}
