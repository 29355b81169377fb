#include "print/NkAllPrintersInfo.h"

#include <QPrinterInfo>

TNkAllPrintersInfo TNkAllPrintersInfo::fromSystem()
{
    QList<Entry> entries;
    // CUPS hides no queue from the print dialog, so no entry carries Hidden.
    for (const QString& name : QPrinterInfo::availablePrinterNames())
        entries.append({ name, 0 });
    entries.append({ fileOutputName(), 0 });
    return TNkAllPrintersInfo(std::move(entries));
}
