/*
 * Turns an errno value into the message text and Windows socket number for the same failure.
 * describe searches a constant table and passes the matching row to format, which alone sets the
 * wording, so errors inside and outside the table come out in one form. Nothing is stored between
 * calls, so they may come in any order.
 */
#include "core/http/SocketErrors.h"

#include <QLatin1String>

#include <cerrno>

namespace {

// err is the platform's own errno value, the search key; number is what the message shows in its
// place.
struct SocketError
{
    int err;
    int number;
    const char* description;
};

// Keys are errno macros because their values differ between platforms. The mapping goes one way
// only: EPERM and EACCES both give 10013, ENFILE and EMFILE both 10024.
constexpr SocketError socketErrors[] = {
    { EINTR, 10004, "Interrupted system call" },
    { EBADF, 10009, "Bad file descriptor" },
    { EPERM, 10013, "Permission denied" },
    { EACCES, 10013, "Permission denied" },
    { EFAULT, 10014, "Bad address" },
    { EINVAL, 10022, "Invalid argument" },
    { ENFILE, 10024, "Too many open files" },
    { EMFILE, 10024, "Too many open files" },
    { EWOULDBLOCK, 10035, "Operation would block" },
    { EINPROGRESS, 10036, "Operation now in progress" },
    { EALREADY, 10037, "Operation already in progress" },
    { ENOTSOCK, 10038, "Socket operation on non-socket" },
    { EDESTADDRREQ, 10039, "Destination address required" },
    { EMSGSIZE, 10040, "Message too long" },
    { EPROTOTYPE, 10041, "Protocol wrong type for socket" },
    { ENOPROTOOPT, 10042, "Protocol not available" },
    { EPROTONOSUPPORT, 10043, "Protocol not supported" },
    { ESOCKTNOSUPPORT, 10044, "Socket type not supported" },
    { EOPNOTSUPP, 10045, "Operation not supported" },
    { EPFNOSUPPORT, 10046, "Protocol family not supported" },
    { EAFNOSUPPORT, 10047, "Address family not supported by protocol" },
    { EADDRINUSE, 10048, "Address already in use" },
    { EADDRNOTAVAIL, 10049, "Cannot assign requested address" },
    { ENETDOWN, 10050, "Network is down" },
    { ENETUNREACH, 10051, "Network is unreachable" },
    { ENETRESET, 10052, "Network dropped connection on reset" },
    { ECONNABORTED, 10053, "Software caused connection abort" },
    { ECONNRESET, 10054, "Connection reset by peer" },
    { ENOBUFS, 10055, "No buffer space available" },
    { EISCONN, 10056, "Transport endpoint is already connected" },
    { ENOTCONN, 10057, "Transport endpoint is not connected" },
    { ESHUTDOWN, 10058, "Cannot send after transport endpoint shutdown" },
    { ETOOMANYREFS, 10059, "Too many references" },
    { ETIMEDOUT, 10060, "Connection timed out" },
    { ECONNREFUSED, 10061, "Connection refused" },
    { ELOOP, 10062, "Too many levels of symbolic links" },
    { ENAMETOOLONG, 10063, "File name too long" },
    { EHOSTDOWN, 10064, "Host is down" },
    { EHOSTUNREACH, 10065, "No route to host" },
};

} // namespace

QString SocketErrors::describe(int err)
{
    // The first matching row wins. ECONNREFUSED gives "Connection refused (Error #10061)".
    for (const SocketError& known : socketErrors) {
        if (known.err == err)
            return format(QLatin1String(known.description), known.number);
    }
    // Zero ends here too, since no row has it as a key.
    return QString();
}

QString SocketErrors::format(const QString& text, int number)
{
    return QStringLiteral("%1 (Error #%2)").arg(text).arg(number);
}
