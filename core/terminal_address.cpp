/*
 * Splits a written address into host and port, or answers with a BadValue that carries the whole
 * text. Characters banned everywhere are looked for first, then brackets and the number of colons
 * decide how the host is read, and the port comes last. The first fault found ends the parse, so a
 * text with several reports just one cause.
 */
#include "terminal_address.h"

#include "resolver.h"

#include <algorithm>

namespace station {
namespace {

constexpr int kMaxPort = 65535;

Status refused(const QString& text, TerminalAddressCause cause, QString piece = {}) {
    return Status::badValue().because(cause).withHost(text).withDetail(std::move(piece));
}

// Letters, digits, "-", "." and "_", in ASCII: what a host name or an IPv4 address is written with.
bool isHostCharacter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-' || u == u'.' ||
           u == u'_';
}

bool isIpv6(const QString& text) {
    // The colon keeps an IPv4 address out of brackets; a "%" would bring in a zone, as in
    // fe80::1%eth0.
    return text.contains(u':') && !text.contains(u'%') && Resolver::isNumericHost(text.toLatin1());
}

}  // namespace

StatusOr<TerminalAddress> TerminalAddress::parse(const QString& text, int defaultPort) {
    if (text.isEmpty()) {
        return refused(text, TerminalAddressCause::Empty);
    }
    for (QChar c : text) {
        // Comes before the space test: a tab is white space too, but counts as a control
        // character.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            return refused(text, TerminalAddressCause::ControlCharacter);
        }
        if (c.isSpace()) {
            return refused(text, TerminalAddressCause::Space);
        }
    }
    TerminalAddress address;
    QString portText;
    bool hasPort = false;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        // For "[::1]:80", close is 4, inside is "::1" and after is ":80". With no "]", all that
        // follows "[" is reported.
        const QString inside = close < 0 ? text.mid(1) : text.mid(1, close - 1);
        if (close < 0 || !isIpv6(inside)) {
            return refused(text, TerminalAddressCause::NotIpv6, inside);
        }
        const QString after = text.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(u':')) {
            return refused(text, TerminalAddressCause::AfterIpv6);
        }
        address.m_host = inside;
        hasPort = !after.isEmpty();
        portText = after.mid(1);
    } else if (text.count(u':') > 1) {
        // A bare IPv6 address: its colons are its own, no port can follow.
        if (!isIpv6(text)) {
            return refused(text, TerminalAddressCause::HostCharacter, text);
        }
        address.m_host = text;
    } else {
        const qsizetype colon = text.indexOf(u':');
        address.m_host = colon < 0 ? text : text.left(colon);
        hasPort = colon >= 0;
        portText = colon < 0 ? QString() : text.mid(colon + 1);
        // all_of() is true of an empty range, so ":80" needs the isEmpty() test to be refused.
        if (address.m_host.isEmpty() || !std::all_of(address.m_host.begin(), address.m_host.end(), isHostCharacter)) {
            return refused(text, TerminalAddressCause::HostCharacter, address.m_host);
        }
    }
    address.m_port = defaultPort;
    if (hasPort) {
        if (portText.isEmpty()) {
            return refused(text, TerminalAddressCause::NoPort);
        }
        // Five digits at most keep toInt() from overflowing. "00080" is read as 80, while "000080"
        // is refused for its length.
        const bool digits = portText.size() <= 5 && std::all_of(portText.begin(), portText.end(),
                                                                [](QChar c) { return c >= u'0' && c <= u'9'; });
        // Zero stands for an unreadable port and fails the range test below: "+80" reports 0 as
        // found, "99999" reports 99999.
        const int port = digits ? portText.toInt() : 0;
        if (port < 1 || port > kMaxPort) {
            return refused(text, TerminalAddressCause::BadPort, portText).withValues(port, kMaxPort);
        }
        address.m_port = port;
    }
    return address;
}

}  // namespace station
