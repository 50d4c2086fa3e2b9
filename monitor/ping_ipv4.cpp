/*
 * Turns host text into a dotted address and sends single echoes, with every system call going
 * through the platform object. A caller normally runs Resolve first and hands its IP to Ping,
 * which accepts dotted text only. The platform keeps just one last error, so both methods read it
 * straight after the failing call, before the cleanup call that could replace it.
 */
#include "ping_ipv4.h"

#include "ping_platform.h"
#include "text.h"

#include <QByteArray>
#include <QtEndian>

#include <vector>

namespace station_icmp {

using station::EchoHandle;
using station::kAddressNone;
using station::kEchoReplyRoundTripOffset;
using station::kInvalidEchoHandle;
using station::PingPlatform;

namespace {

// Room for one reply record, the echoed payload, and 8 bytes for an ICMP error message.
constexpr qsizetype kReplyBufferExtra = 36;

}  // namespace

PingIPv4::PingIPv4(PingPlatform& platform) : m_platform(platform) {}

int PingIPv4::Resolve(const QString& NameOrIP, QString& IP) {
    const QString host = station::trimSpaces(NameOrIP);
    const QByteArray hostBytes = host.toLatin1();
    if (m_platform.dottedToAddress(hostBytes) != kAddressNone) {
        IP = host;
        return 0;
    }

    // A failed start returns its own code and needs no end; after a successful one, every path
    // below reaches endNameService.
    const int started = m_platform.startNameService();
    if (started != 0) {
        return started;
    }
    int code = 0;
    const std::optional<QList<quint32>> addresses = m_platform.lookupHost(hostBytes);
    if (!addresses) {
        code = m_platform.lastError();
    } else if (const std::optional<QByteArray> text =
                   addresses->isEmpty() ? std::nullopt : m_platform.addressToText(addresses->first());
               !text) {
        code = 1;  // no address, or one without a text: the lookup resolves nothing
    } else {
        IP = QString::fromLatin1(*text);
    }
    // A failing end replaces the code found so far, even 0, so a non-zero result can come with IP
    // already written. Callers must go by the code, not by IP.
    if (m_platform.endNameService() != 0) {
        code = m_platform.lastError();
    }
    return code;
}

bool PingIPv4::Ping(const QString& IP, int TimeoutMS, const QString& Data) {
    // Only Status is cleared here. Reason keeps its value from an earlier failure, so it means
    // something only after this call returns false.
    Status = 0;
    const quint32 address = m_platform.dottedToAddress(IP.toLatin1());
    if (address == kAddressNone) {
        Reason = 1;
        return false;
    }
    const EchoHandle handle = m_platform.openEcho();
    if (handle == kInvalidEchoHandle) {
        Reason = 2;
        Status = m_platform.lastError();
        return false;
    }

    const QByteArray payload = Data.toLatin1();
    // An empty payload gives a 36-byte buffer: the 28-byte reply record plus 8 bytes. The record's
    // round-trip field at offset 8 therefore always lies inside it.
    std::vector<char> reply(static_cast<size_t>(payload.size() + kReplyBufferExtra));
    bool answered = false;
    if (m_platform.sendEcho(handle, address, payload, reply.data(), static_cast<quint32>(reply.size()), TimeoutMS) >
        0) {
        // The reply's own status is not looked at: any stored reply counts as an answer.
        RoundTripTime = static_cast<qint32>(qFromLittleEndian<quint32>(reply.data() + kEchoReplyRoundTripOffset));
        answered = true;
    } else {
        Reason = 3;
        Status = m_platform.lastError();
    }

    // The handle is closed whether or not a reply came. A failing close overrides the outcome:
    // Reason 3 becomes 4, and an answered echo is reported as false.
    if (!m_platform.closeEcho(handle)) {
        Reason = 4;
        Status = m_platform.lastError();
        return false;
    }
    return answered;
}

}  // namespace station_icmp
