/*
 * Splits a server address text into scheme, host, port and path, or refuses it with a cause and,
 * for some causes, the piece at fault. parse() checks the whole text first, then takes off the
 * scheme, the path and the port in turn, and returns at the first failure, so a caller never gets
 * a half-filled address. A port that was not written stays 0 until port() puts in the scheme's
 * default. urlBase() gives back the text as written after the scheme, while shown() rebuilds it
 * from the parsed pieces.
 */
#include "server_address.h"

#include "resolver.h"

#include <algorithm>

namespace station {
namespace {

constexpr int kHttpPort = 80;
constexpr int kHttpsPort = 443;
constexpr int kMaxPort = 65535;

Status refused(const QString& text, AddressCause cause, QString piece = {}) {
    return Status::badValue().because(cause).withHost(text).withDetail(std::move(piece));
}

bool isControl(QChar c) {
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

// Letters, digits, "-", "." and "_", in ASCII: what a host name or an IPv4 address is written with. Anything else
// would be read differently by the resolver, the pinger and libcurl, or not at all.
bool isHostCharacter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-' || u == u'.' ||
           u == u'_';
}

}  // namespace

StatusOr<ServerAddress> ServerAddress::parse(const QString& text) {
    if (text.isEmpty()) {
        return refused(text, AddressCause::Empty);
    }
    // Tab and line feed count as both control character and space; testing for control first
    // reports them as ControlCharacter.
    for (QChar c : text) {
        if (isControl(c)) {
            return refused(text, AddressCause::ControlCharacter);
        }
        if (c.isSpace()) {
            return refused(text, AddressCause::Space);
        }
    }

    ServerAddress address;
    const qsizetype schemeEnd = text.indexOf(QStringLiteral("://"));
    if (schemeEnd >= 0) {
        const QString scheme = text.left(schemeEnd);
        if (scheme.compare(u"https", Qt::CaseInsensitive) == 0) {
            address.m_scheme = Scheme::Https;
            address.m_written = text.mid(schemeEnd + 3);
        } else if (scheme.compare(u"http", Qt::CaseInsensitive) == 0) {
            return refused(text, AddressCause::HttpWritten);
        } else {
            return refused(text, AddressCause::OtherScheme, scheme);
        }
    } else {
        // "https:/host", "https:host" or "https//host" would otherwise read as a host named "https".
        const QString first = text.first(
            std::find_if(text.cbegin(), text.cend(), [](QChar c) { return c == u':' || c == u'/'; }) - text.cbegin());
        // With neither ":" nor "/" in the text, all of it is compared, so a bare "https" is
        // refused too.
        if (first.compare(u"https", Qt::CaseInsensitive) == 0 || first.compare(u"http", Qt::CaseInsensitive) == 0) {
            return refused(text, AddressCause::SchemeWithoutSlashes, first);
        }
        address.m_written = text;
    }

    const QString& rest = address.m_written;
    // Either character would end the URL's path, and anything appended to urlBase() would land in
    // the query or fragment.
    for (QChar c : {QChar(u'?'), QChar(u'#')}) {
        if (rest.contains(c)) {
            return refused(text, AddressCause::QueryOrFragment, QString(c));
        }
    }
    const qsizetype pathStart = rest.indexOf(u'/');
    const QString authority = pathStart < 0 ? rest : rest.left(pathStart);
    address.m_path = pathStart < 0 ? QString() : rest.mid(pathStart);
    if (authority.contains(u'@')) {
        return refused(text, AddressCause::UserInfo);
    }

    QString portText;
    bool hasPort = false;
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        const QString inside = close < 0 ? authority.mid(1) : authority.mid(1, close - 1);
        if (close < 0 || inside.contains(u'%') || inside.contains(u'[') || !inside.contains(u':') ||
            !Resolver::isNumericHost(inside.toLatin1())) {
            return refused(text, AddressCause::NotIpv6, authority);
        }
        address.m_host = inside;
        const QString after = authority.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(u':')) {
            return refused(text, AddressCause::AfterIpv6);
        }
        hasPort = !after.isEmpty();
        portText = after.mid(1);
    } else {
        // An IPv6 address without brackets fails here or below: "fe80::1" gives the host "fe80"
        // and the port text ":1", a BadPort.
        const qsizetype colon = authority.indexOf(u':');
        address.m_host = colon < 0 ? authority : authority.left(colon);
        hasPort = colon >= 0;
        portText = colon < 0 ? QString() : authority.mid(colon + 1);
        if (address.m_host.isEmpty()) {
            return refused(text, AddressCause::NoHost);
        }
        for (QChar c : address.m_host) {
            if (!isHostCharacter(c)) {
                return refused(text, AddressCause::HostCharacter, address.m_host);
            }
        }
    }

    if (hasPort) {
        if (portText.isEmpty()) {
            return refused(text, AddressCause::NoPort);
        }
        // Five digits at most keep toInt() from overflowing; "70000" still gets through to the
        // range check, and "08080" is taken as 8080.
        bool digits = portText.size() <= 5;
        for (QChar c : portText) {
            digits = digits && c >= u'0' && c <= u'9';
        }
        const int port = digits ? portText.toInt() : 0;
        if (!digits || port < 1 || port > kMaxPort) {
            return refused(text, AddressCause::BadPort, portText).withValues(port, kMaxPort);
        }
        // Zero was refused above, so 0 in m_port can only mean that no port was written.
        address.m_port = port;
    }
    return address;
}

int ServerAddress::port() const {
    return m_port != 0 ? m_port : isTls() ? kHttpsPort : kHttpPort;
}

QByteArray ServerAddress::urlBase() const {
    return (isTls() ? QByteArrayLiteral("https://") : QByteArrayLiteral("http://")) + m_written.toUtf8();
}

QString ServerAddress::shown() const {
    const QString host = m_host.contains(u':') ? u'[' + m_host + u']' : m_host;
    // The path goes in last because it may hold text such as "%20", which a later arg() would take
    // for a place marker.
    return QStringLiteral("%1://%2:%3%4")
        .arg(isTls() ? QStringLiteral("https") : QStringLiteral("http"), host)
        .arg(port())
        .arg(m_path);
}

}  // namespace station
