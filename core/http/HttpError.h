#pragma once

#include "core/Error.h"

#include <QtGlobal>

// The codes the client itself gives a failure; a server's error status (400 or more) stands as sent.
namespace HttpStatus {
// Get() was called while a GET was still running.
constexpr quint16 busy = 1;
// The server was not reached or its answer was unusable: lookup, connection, TLS, time-out, a
// response that is not one, a redirect that cannot be followed.
constexpr quint16 notReached = 404;
}

// A failed GET: a 16-bit code (an HTTP status of 400 or more, or one of HttpStatus) and the
// failure's text.
class EHttpException : public EError
{
public:
    EHttpException(quint16 code, const QString& message)
        : EError(message)
        , m_code(code)
    {
    }
    quint16 code() const noexcept { return m_code; }

private:
    quint16 m_code;
};

// The receive stream refused a write (a full disk): a failure of our side, not of the server,
// so it carries no HTTP number; message() is the system's reason.
class EHttpStreamError : public EError
{
public:
    using EError::EError;
};
