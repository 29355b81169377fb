#pragma once

#include "core/Error.h"

// Failures of the printer wrapper.
class ENkPrinter : public EError
{
public:
    using EError::EError;
};

// No printer that is not hidden.
class ENkPrinterNoPrinter : public ENkPrinter
{
public:
    using ENkPrinter::ENkPrinter;
};
