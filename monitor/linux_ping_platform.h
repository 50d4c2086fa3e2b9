#pragma once

#include "ping_platform.h"

namespace station {

// The ping platform on Linux: the C library's IPv4 parser and resolver, and an ICMP socket as the echo handle.
// The unprivileged datagram ICMP socket is tried first (allowed to the groups in net.ipv4.ping_group_range); when
// the system refuses it, a raw ICMP socket (root or CAP_NET_RAW). Linux has no name service to start or end.
class LinuxPingPlatform : public PingPlatform {
public:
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
    int m_lastError = 0;
    quint16 m_sequence = 0;
};

}  // namespace station
