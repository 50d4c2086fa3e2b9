/*
 * Gives tests the network footing they need on one machine: a loopback address to listen on, a
 * port number the kernel has just found free, and a check on whether ICMP sockets can be opened.
 * The functions do not call each other; the only state kept between calls is the address counter.
 */
#include "loopback.h"

#include <QRandomGenerator>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace station::testing {

QString uniqueLoopbackAddress() {
    static std::atomic<quint32> counter{0};
    // The process id spreads binaries apart, the counter tests within one binary, the random part runs apart.
    const quint32 base = static_cast<quint32>(::getpid()) * 7919u + QRandomGenerator::global()->bounded(1u << 20);
    // The value stays below 250^3 and is split into three base-250 digits, each raised by one, so
    // every part lies in 1..250 and is never 0 or 255. For example 62751 gives the digits 1, 1, 1
    // and the address 127.2.2.2.
    const quint32 value = (base + counter.fetch_add(1) * 104729u) % (250u * 250u * 250u);
    return QStringLiteral("127.%1.%2.%3").arg(1 + value / 62500u).arg(1 + (value / 250u) % 250u).arg(1 + value % 250u);
}

quint16 freePort(const QString& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 makes the kernel choose a free port at bind; getsockname() then reads back which one
    // it took.
    addr.sin_port = 0;
    ::inet_pton(AF_INET, address.toLatin1().constData(), &addr.sin_addr);
    socklen_t length = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("no free port on " + address.toStdString());
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

QString icmpRefusedReason() {
    // Either socket type is enough. When both fail, errno still holds the reason for the raw
    // attempt, the last one made.
    for (int type : {SOCK_DGRAM, SOCK_RAW}) {
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd >= 0) {
            ::close(fd);
            return {};
        }
    }
    return QStringLiteral(
               "this machine refuses ICMP sockets to the tests' user (%1): the station cannot ping its "
               "terminal, so it never connects; allow it with net.ipv4.ping_group_range")
        .arg(QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace station::testing
