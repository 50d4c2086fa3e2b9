/*
 * Sends ICMP echo requests over Linux sockets, waits for the matching reply, and converts host
 * names and addresses for that purpose. openEcho() yields the handle that sendEcho() uses and
 * closeEcho() releases; sendEcho() builds a request, then reads packets until one matches, the
 * time is up or the stop signal is raised. A match is written to the caller's buffer as a fixed
 * record followed by the echoed data. IPv4 addresses stay in network byte order throughout.
 * Success does not clear m_lastError, so lastError() is meaningful only right after a failed
 * lookup, conversion or echo call.
 */
#include "linux_ping_platform.h"

#include "stop_signal.h"

#include <QRandomGenerator>
#include <QtEndian>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

namespace station {
namespace {

// From <linux/icmp.h>, which cannot be included beside <netinet/ip_icmp.h>: a raw ICMP socket option whose value
// is a mask of the ICMP types the socket does not want to receive.
constexpr int kIcmpFilter = 1;

constexpr size_t kIcmpHeaderSize = 8;
constexpr size_t kMinimumIpHeaderSize = 20;
// The largest total length an IPv4 header can state, so no received packet is cut short.
constexpr size_t kMaximumPacketSize = 65535;

// The ones' complement sum of 16-bit big-endian words, inverted. The checksum field must be 0
// while it runs: the bytes 08 00 00 00 12 34 00 01 add up to 0x1A35 and give 0xE5CA.
quint16 internetChecksum(const unsigned char* data, size_t size) {
    quint32 sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2) {
        sum += static_cast<quint32>(data[i] << 8 | data[i + 1]);
    }
    // An odd last byte counts as the high half of a word whose low half is 0.
    if (size % 2 != 0) {
        sum += static_cast<quint32>(data[size - 1] << 8);
    }
    // One fold may carry again: 0x1FFFF becomes 0x10000 and only then 1.
    while (sum >> 16 != 0) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<quint16>(~sum);
}

// What an echo reply carried, as the reply record describes it.
struct EchoReply {
    quint32 source = 0;
    // Points into the received packet, so it holds only until that buffer is reused or freed.
    const unsigned char* data = nullptr;
    size_t dataSize = 0;
    quint8 timeToLive = 0;
    quint8 typeOfService = 0;
    quint8 flags = 0;
    quint8 optionsSize = 0;
};

// The echo reply in a received packet when it answers our request, else nothing. A raw socket's packet starts
// with the IP header and may be any ICMP message (on loopback even our own request); a datagram socket gets only
// the ICMP message, and the kernel has already matched the identifier, which it rewrote on sending.
std::optional<EchoReply> matchingReply(const unsigned char* packet, size_t size, bool raw, quint32 from,
                                       quint32 destination, quint16 identifier, quint16 sequence) {
    EchoReply reply;
    reply.source = from;
    const unsigned char* icmp = packet;
    // On a datagram socket there is no IP header to read, so the time to live, type of service,
    // flags and options size stay 0 in the record.
    if (raw) {
        // The size is tested before the first byte is read; the upper half of that byte is the IP
        // version.
        if (size < kMinimumIpHeaderSize || packet[0] >> 4 != 4) {
            return std::nullopt;
        }
        // The lower half counts 4-byte words: 0x45 gives 20 bytes and no options, 0x46 gives 24
        // and so 4 bytes of options.
        const size_t headerSize = static_cast<size_t>(packet[0] & 0x0F) * 4;
        if (headerSize < kMinimumIpHeaderSize || headerSize > size) {
            return std::nullopt;
        }
        reply.typeOfService = packet[1];
        reply.flags = static_cast<quint8>(packet[6] >> 5);
        reply.timeToLive = packet[8];
        reply.optionsSize = static_cast<quint8>(headerSize - kMinimumIpHeaderSize);
        icmp = packet + headerSize;
        size -= headerSize;
    }
    // The size test comes first because the others read up to byte 7. The sequence number weeds
    // out late replies to earlier requests; the identifier is compared only on a raw socket, since
    // on a datagram socket the kernel has changed it.
    if (size < kIcmpHeaderSize || icmp[0] != ICMP_ECHOREPLY || from != destination ||
        qFromBigEndian<quint16>(icmp + 6) != sequence || (raw && qFromBigEndian<quint16>(icmp + 4) != identifier)) {
        return std::nullopt;
    }
    reply.data = icmp + kIcmpHeaderSize;
    reply.dataSize = size - kIcmpHeaderSize;
    return reply;
}

// Lays the reply record out at the start of the buffer and the echoed data after it, as much as fits. The record's
// two pointer fields stay 0: a pointer does not fit in 4 bytes here, and nobody reads them.
void storeReplyRecord(const EchoReply& reply, quint32 roundTripMs, char* buffer, quint32 bufferSize) {
    auto* out = reinterpret_cast<unsigned char*>(buffer);
    // The subtraction relies on a buffer of at least the record's size, which sendEcho() checks
    // before sending. The last bound is there because the record holds the data's length in 16
    // bits.
    const size_t dataSize =
        std::min({reply.dataSize, static_cast<size_t>(bufferSize) - kEchoReplyRecordSize, static_cast<size_t>(0xFFFF)});
    std::memset(out, 0, kEchoReplyRecordSize);
    std::memcpy(out, &reply.source, 4);    // network byte order, as the address was given
    qToLittleEndian<quint32>(0, out + 4);  // the reply status: success
    qToLittleEndian<quint32>(roundTripMs, out + kEchoReplyRoundTripOffset);
    qToLittleEndian<quint16>(static_cast<quint16>(dataSize), out + 12);
    out[20] = reply.timeToLive;
    out[21] = reply.typeOfService;
    out[22] = reply.flags;
    out[23] = reply.optionsSize;
    if (dataSize > 0) {
        std::memcpy(out + kEchoReplyRecordSize, reply.data, dataSize);
    }
}

}  // namespace

LinuxPingPlatform::LinuxPingPlatform(Resolver resolver, const StopSignal* stop)
    : m_resolver(std::move(resolver)), m_stop(stop) {}

quint32 LinuxPingPlatform::dottedToAddress(const QByteArray& text) {
    return inet_addr(text.constData());
}

int LinuxPingPlatform::startNameService() {
    return 0;
}

int LinuxPingPlatform::endNameService() {
    return 0;
}

std::optional<QList<quint32>> LinuxPingPlatform::lookupHost(const QByteArray& name) {
    const Resolution found = m_resolver.resolve(name, Resolver::Family::IPv4, m_stop);
    if (!found.found()) {
        // This is the resolver's code, whereas the socket functions below store errno values in
        // the same field.
        m_lastError = found.code;
        return std::nullopt;
    }
    QList<quint32> addresses;
    for (const QByteArray& text : found.addresses) {
        in_addr address{};
        // Entries that are not dotted IPv4 are skipped, so a successful lookup can still return an
        // empty list.
        if (inet_pton(AF_INET, text.constData(), &address) == 1) {
            addresses.append(address.s_addr);
        }
    }
    return addresses;
}

std::optional<QByteArray> LinuxPingPlatform::addressToText(quint32 address) {
    in_addr in{};
    in.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &in, text, sizeof text) == nullptr) {
        m_lastError = errno;
        return std::nullopt;
    }
    return QByteArray(text);
}

EchoHandle LinuxPingPlatform::openEcho() {
    // A datagram ICMP socket needs no special privilege if the system's ping group range covers
    // the process; the raw socket tried next needs CAP_NET_RAW. When both fail, the error kept is
    // that of the raw attempt.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd >= 0) {
            // Only echo replies wake us; the type is checked again on every packet all the same.
            const quint32 unwanted = ~(1u << ICMP_ECHOREPLY);
            setsockopt(fd, SOL_RAW, kIcmpFilter, &unwanted, sizeof unwanted);
        }
    }
    if (fd < 0) {
        m_lastError = errno;
        return kInvalidEchoHandle;
    }
    return fd;
}

// Returns the number of replies stored, 1 or 0; after 0 the reason is in m_lastError.
quint32 LinuxPingPlatform::sendEcho(EchoHandle handle, quint32 destination, QByteArrayView payload, char* replyBuffer,
                                    quint32 replySize, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const int fd = static_cast<int>(handle);
    if (replySize < kEchoReplyRecordSize) {
        m_lastError = ENOBUFS;
        return 0;
    }
    // The handle is a bare descriptor, so the socket itself is asked which kind openEcho()
    // obtained; that decides whether packets start with an IP header.
    int type = 0;
    socklen_t typeSize = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0) {
        m_lastError = errno;
        return 0;
    }
    const bool raw = type == SOCK_RAW;

    const auto identifier = static_cast<quint16>(QRandomGenerator::global()->generate());
    // Wraps from 65535 to 0, which is harmless as it only has to differ from recent requests.
    const quint16 sequence = ++m_sequence;
    std::vector<unsigned char> request(kIcmpHeaderSize + static_cast<size_t>(payload.size()));
    request[0] = ICMP_ECHO;
    request[1] = 0;
    qToBigEndian<quint16>(identifier, request.data() + 4);
    qToBigEndian<quint16>(sequence, request.data() + 6);
    if (!payload.isEmpty()) {
        std::memcpy(request.data() + kIcmpHeaderSize, payload.data(), static_cast<size_t>(payload.size()));
    }
    // Comes last, as it covers the header and payload; the vector started zeroed, so the checksum
    // field is still 0 while summing.
    qToBigEndian<quint16>(internetChecksum(request.data(), request.size()), request.data() + 2);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = destination;
    const Clock::time_point start = Clock::now();
    // A fixed deadline keeps interruptions and foreign packets from extending the wait; a negative
    // timeout counts as 0.
    const Clock::time_point deadline = start + std::chrono::milliseconds(std::max(timeoutMs, 0));
    if (sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
        m_lastError = errno;
        return 0;
    }

    std::vector<unsigned char> packet(kMaximumPacketSize);
    for (;;) {
        // Past the deadline this becomes 0, so poll() takes one last look without blocking and a
        // reply already queued is still read.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // poll() ignores an entry whose descriptor is -1, so a missing signal needs no separate
        // path.
        pollfd watched[2] = {{fd, POLLIN, 0}, {m_stop != nullptr ? m_stop->fd() : -1, POLLIN, 0}};
        const int ready = poll(watched, 2, static_cast<int>(std::max<decltype(left)>(left, 0)));
        if (ready < 0 && errno != EINTR) {
            m_lastError = errno;
            return 0;
        }
        // Tested before the packet is read, so a stop wins over a reply that arrives at the same
        // moment.
        if (isRaised(m_stop)) {
            m_lastError = ECANCELED;
            return 0;
        }
        if (ready == 0) {
            m_lastError = ETIMEDOUT;
            return 0;
        }
        // POLLERR goes on to recvfrom(), which fetches the pending socket error; looping on it
        // instead would spin, since poll() would return at once again.
        if (ready < 0 || (watched[0].revents & (POLLIN | POLLERR)) == 0) {
            continue;
        }
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        // Readiness is no promise that a packet is still there, and a blocking read would outlast
        // both the deadline and the stop signal.
        const ssize_t received =
            recvfrom(fd, packet.data(), packet.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (received < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                continue;
            }
            m_lastError = errno;
            return 0;
        }
        const std::optional<EchoReply> reply = matchingReply(packet.data(), static_cast<size_t>(received), raw,
                                                             from.sin_addr.s_addr, destination, identifier, sequence);
        // Anything else, such as our own request seen on loopback, is dropped and the loop waits
        // on for the time that is left.
        if (reply) {
            const auto roundTrip = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
            storeReplyRecord(*reply, static_cast<quint32>(roundTrip.count()), replyBuffer, replySize);
            return 1;
        }
    }
}

bool LinuxPingPlatform::closeEcho(EchoHandle handle) {
    if (close(static_cast<int>(handle)) != 0) {
        m_lastError = errno;
        return false;
    }
    return true;
}

int LinuxPingPlatform::lastError() {
    return m_lastError;
}

}  // namespace station
