#pragma once

#include "ping_platform.h"
#include "resolver.h"

namespace station {

class StopSignal;

// The ping platform on Linux: the C library's IPv4 parser, the station's bounded resolver, and an ICMP socket as
// the echo handle. The unprivileged datagram ICMP socket is tried first (allowed to the groups in
// net.ipv4.ping_group_range); when the system refuses it, a raw ICMP socket (root or CAP_NET_RAW). Linux has no
// name service to start or end. With a stop signal, raising it ends a lookup or an echo wait at once as a failure.
class LinuxPingPlatform : public PingPlatform {
public:
    // The stop signal, if any, must outlive the platform.
    explicit LinuxPingPlatform(Resolver resolver = Resolver(), const StopSignal* stop = nullptr);

    quint32 dottedToAddress(const QByteArray& text) override;
    int startNameService() override;
    int endNameService() override;
    std::optional<QList<quint32>> lookupHost(const QByteArray& name) override;
    std::optional<QByteArray> addressToText(quint32 address) override;
    EchoHandle openEcho() override;
    quint32 sendEcho(EchoHandle handle, quint32 destination, QByteArrayView payload, char* replyBuffer,
                     quint32 replySize, int timeoutMs) override;
    bool closeEcho(EchoHandle handle) override;
    int lastError() override;

private:
    Resolver m_resolver;
    const StopSignal* m_stop;
    int m_lastError = 0;
    quint16 m_sequence = 0;
};

}  // namespace station
