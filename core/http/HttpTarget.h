#pragma once

#include <QByteArray>

#include <string>

// One place a request goes to.
struct HttpTarget
{
    bool tls = false;
    QByteArray host; // as written in the address, brackets of an IPv6 literal included
    quint16 port = 80;
    QByteArray path = "/";
    bool hasUserInfo = false;
    QByteArray user;
    QByteArray password;

    // Throws EError for an address the client cannot use.
    static HttpTarget parse(const QByteArray& url);

    // Throws EHttpException 404 for a Location the client cannot follow.
    HttpTarget resolveLocation(const QByteArray& location) const;

    // The request lines, in the order the server expects them.
    QByteArray requestBytes(const QByteArray& accept, const QByteArray& agent, bool noCache) const;

    QByteArray scheme() const { return tls ? "https" : "http"; }
    std::string resolvableHost() const;
    bool sameOrigin(const HttpTarget& other) const;
};
