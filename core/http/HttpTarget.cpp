/*
 * Splits an address into scheme, credentials, host, port and path, and builds the request bytes
 * from them. parse() does the splitting and throws EError for an address it cannot use;
 * resolveLocation() runs redirects through it where they name a host, otherwise swaps the path in
 * a copy of the current target, and turns a failure into an EHttpException. The host is kept as
 * written, brackets included, and resolvableHost() strips them for the lookup.
 */
#include "core/http/HttpTarget.h"

#include "core/http/HttpError.h"

#include <QByteArrayView>
#include <QString>

#include <algorithm>
#include <cctype>

namespace {

// The part before "://" when it is a scheme name, so that "://" inside a query is no scheme.
qsizetype schemeLength(QByteArrayView url)
{
    const qsizetype end = url.indexOf("://");
    const bool letters = end > 0 && std::all_of(url.begin(), url.begin() + end, [](char c) {
        // The cast matters: isalpha() is undefined for the negative values a plain char can hold
        // for bytes above 0x7f.
        return std::isalpha(static_cast<unsigned char>(c));
    });
    return letters ? end : -1;
}

bool isControlOrSpace(char c)
{
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
}

// A space or control byte in the path would break the request line; browsers send them as
// %XX, and so does this client. Every other byte goes as written, Shift-JIS ones included.
QByteArray requestPath(const QByteArray& path)
{
    if (std::none_of(path.begin(), path.end(), isControlOrSpace))
        return path;
    QByteArray encoded;
    // An encoded byte grows from one to three, so the 16 spare bytes cover eight of them before
    // the buffer has to grow.
    encoded.reserve(path.size() + 16);
    for (const char c : path) {
        if (isControlOrSpace(c)) {
            encoded += '%';
            // Padding keeps two digits for small values: a tab becomes "9", then "09", and is sent
            // as %09.
            encoded += QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0').toUpper();
        } else {
            encoded += c;
        }
    }
    return encoded;
}

} // namespace

HttpTarget HttpTarget::parse(const QByteArray& url)
{
    HttpTarget target;
    // A view into url, like the parts cut from it below; whatever the target keeps is copied out,
    // so it does not depend on url afterwards.
    QByteArrayView rest = url;
    const qsizetype schemeEnd = schemeLength(url);
    if (schemeEnd >= 0) {
        const QByteArray scheme = rest.first(schemeEnd).toByteArray().toLower();
        if (scheme == "https")
            target.tls = true;
        else if (scheme != "http")
            throw EError(QStringLiteral("Unsupported URL scheme \"%1\" in %2")
                             .arg(QString::fromLatin1(scheme), QString::fromLatin1(url)));
        rest = rest.sliced(schemeEnd + 3);
    }
    target.port = target.tls ? 443 : 80;

    const qsizetype slash = rest.indexOf('/');
    QByteArrayView authority = slash >= 0 ? rest.first(slash) : rest;
    // Control bytes of the path are encoded when the request is sent; before it they are a mistake.
    if (std::any_of(authority.begin(), authority.end(),
            [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        throw EError(QStringLiteral("Invalid character in URL: %1")
                         .arg(QString::fromLatin1(url.toPercentEncoding("/:@?&=#%"))));
    if (slash >= 0)
        target.path = rest.sliced(slash).toByteArray();

    // The last '@' ends the credentials and the first ':' splits them, so "u:p@s:t@host" gives
    // user "u", password "p@s:t" and host "host". Percent-decoding comes after the split, so an
    // encoded %3A in the user name does not act as the separator.
    const qsizetype at = authority.lastIndexOf('@');
    if (at >= 0) {
        const QByteArrayView userInfo = authority.first(at);
        const qsizetype colon = userInfo.indexOf(':');
        target.hasUserInfo = true;
        target.user = QByteArray::fromPercentEncoding(
            userInfo.first(colon >= 0 ? colon : userInfo.size()).toByteArray());
        if (colon >= 0)
            target.password = QByteArray::fromPercentEncoding(userInfo.sliced(colon + 1).toByteArray());
        authority = authority.sliced(at + 1);
    }

    const qsizetype bracket = authority.lastIndexOf(']');
    const qsizetype portColon = authority.lastIndexOf(':');
    QByteArrayView host = authority;
    // Only a colon behind the closing bracket starts a port: in "[::1]:8080" the bracket is at 4
    // and the colon at 5, while in "[::1]" the last colon is at 2 and belongs to the address. With
    // neither present both are -1 and the default port stays.
    if (portColon > bracket) {
        host = authority.first(portColon);
        const QByteArrayView portText = authority.sliced(portColon + 1);
        if (!portText.isEmpty()) {
            bool ok = false;
            const uint port = portText.toUInt(&ok);
            // The range is checked before narrowing to 16 bits, where 65616 would wrap to 80.
            // toUInt() accepts a leading plus, hence the separate test.
            if (!ok || port == 0 || port > 65535 || portText.front() == '+')
                throw EError(QStringLiteral("Invalid port \"%1\" in URL").arg(QString::fromLatin1(portText)));
            target.port = static_cast<quint16>(port);
        }
    }
    if (host.isEmpty())
        throw EError(QStringLiteral("DNS lookup: invalid host name."));
    target.host = host.toByteArray();
    return target;
}

// A Location value: an absolute address, a scheme-relative one, a path, or relative to the current path.
HttpTarget HttpTarget::resolveLocation(const QByteArray& location) const
{
    try {
        if (schemeLength(location) > 0)
            return parse(location);
        if (location.startsWith("//"))
            return parse(scheme() + ':' + location);
        HttpTarget target = *this;
        target.hasUserInfo = false;
        if (location.startsWith('/')) {
            target.path = location;
        } else {
            // The query is cut first because it may hold slashes: from "/a/b?x=/c", the location
            // "d" leads to "/a/d" and not to "/a/b?x=/d".
            const qsizetype query = path.indexOf('?');
            QByteArray dir = query >= 0 ? path.left(query) : path;
            dir.truncate(dir.lastIndexOf('/') + 1);
            target.path = dir + location;
        }
        parse(target.scheme() + "://x" + target.path); // same checks on the path as for an address
        return target;
    } catch (const EError& e) {
        throw EHttpException(HttpStatus::notReached,
            QStringLiteral("Bad redirect location \"%1\": %2")
                .arg(QString::fromLatin1(location), e.message()));
    }
}

QByteArray HttpTarget::requestBytes(const QByteArray& accept, const QByteArray& agent, bool noCache) const
{
    // Only the path is encoded here; the host goes in as it is and relies on parse() having
    // refused control bytes.
    QByteArray request = "GET " + requestPath(path) + " HTTP/1.0\r\n";
    request += "Accept: " + accept + "\r\n";
    request += "User-Agent: " + agent + "\r\n";
    request += "Host: " + host + "\r\n";
    if (noCache)
        request += "Pragma: no-cache\r\n";
    // The user name alone decides: with an empty one no header is sent, even if a password is set.
    if (!user.isEmpty())
        request += "Authorization: Basic " + (user + ':' + password).toBase64() + "\r\n";
    request += "\r\n";
    return request;
}

std::string HttpTarget::resolvableHost() const
{
    const bool bracketed = host.startsWith('[') && host.endsWith(']');
    return (bracketed ? host.mid(1, host.size() - 2) : host).toStdString();
}

bool HttpTarget::sameOrigin(const HttpTarget& other) const
{
    return tls == other.tls && port == other.port && host.compare(other.host, Qt::CaseInsensitive) == 0;
}
