/*
 * Provides a UDP listener on port 53 that counts queries without replying, and the means to run a
 * test where only that listener can be asked. The outer process starts its own program again in
 * new network and mount namespaces. The inner one can check that it is really there before it
 * starts the listener. Failures come back as text, and an empty text means success.
 */
#include "silent_name_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace station::testing {

SilentNameServer::SilentNameServer() {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(53);
    ::inet_pton(AF_INET, kSilentNameServerAddress, &where.sin_addr);
    // On failure the error text is set and no thread starts; the destructor still closes a socket
    // that was opened but could not be bound.
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        m_error = QStringLiteral("cannot listen on %1:53: %2")
                      .arg(QString::fromLatin1(kSilentNameServerAddress), QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_thread = std::thread([this] {
        char datagram[4096];
        while (!m_stop) {
            pollfd readable{m_fd, POLLIN, 0};
            // The 100 ms limit lets the loop look at m_stop again when no query comes, so the
            // destructor waits about that long at most.
            if (::poll(&readable, 1, 100) > 0 && ::recv(m_fd, datagram, sizeof datagram, 0) > 0) {
                ++m_queries;
            }
        }
    });
}

SilentNameServer::~SilentNameServer() {
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

QString silentNamespaceProblem() {
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) {
        return QStringLiteral("cannot list the network interfaces");
    }
    QString problem;
    for (const ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
        // A fresh network namespace holds only the loopback interface, so another name means that
        // queries could reach a real network.
        if (QByteArray(i->ifa_name) != "lo") {
            problem = QStringLiteral("interface %1 exists: not a private network namespace").arg(i->ifa_name);
        }
    }
    ::freeifaddrs(interfaces);
    if (!problem.isEmpty()) {
        return problem;
    }
    QFile resolv(QStringLiteral("/etc/resolv.conf"));
    if (!resolv.open(QIODevice::ReadOnly)) {
        return QStringLiteral("cannot read /etc/resolv.conf");
    }
    bool any = false;
    for (const QByteArray& line : resolv.readAll().split('\n')) {
        // simplified() turns tabs and repeated blanks into single spaces, so an indented or widely
        // spaced nameserver line still splits into the keyword and its address.
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 2 && words[0] == "nameserver") {
            any = true;
            // One foreign server is enough to refuse, even beside the right one, because the
            // resolver could turn to it.
            if (words[1] != kSilentNameServerAddress) {
                return QStringLiteral("resolv.conf names %1").arg(QString::fromLatin1(words[1]));
            }
        }
    }
    return any ? QString() : QStringLiteral("resolv.conf names no name server");
}

QString startInSilentNamespace(QProcess& inner, const QString& scratchFolder, const char* mark,
                               const QStringList& arguments) {
    // Checked first, so that a caller without root gets a clear reason before a file is written or
    // a process started.
    if (::geteuid() != 0) {
        return QStringLiteral("needs root for a private network and mount namespace (unshare -m -n)");
    }
    const QString resolvConf = QDir(scratchFolder).filePath(QStringLiteral("resolv.conf"));
    QFile file(resolvConf);
    // Long enough that a lookup outlives the station's own bound on it.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QByteArray("nameserver ") + kSilentNameServerAddress + "\noptions timeout:5 attempts:2\n") < 0) {
        return QStringLiteral("cannot write %1").arg(resolvConf);
    }
    file.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(mark), QStringLiteral("1"));
    inner.setProcessEnvironment(environment);
    // sh takes the argument after the script as $0, here the resolv.conf path, and the rest as $@,
    // here this program and its arguments. Loopback starts out down in a new namespace, so it is
    // brought up first. The bind mount covers /etc/resolv.conf in this mount namespace only.
    // Thanks to exec, the exit code that inner reports is the program's own.
    inner.start(QStringLiteral("unshare"),
                QStringList{QStringLiteral("-m"), QStringLiteral("-n"), QStringLiteral("--"), QStringLiteral("sh"),
                            QStringLiteral("-c"),
                            QStringLiteral("ip link set lo up && mount --bind \"$0\" /etc/resolv.conf && exec \"$@\""),
                            resolvConf, QCoreApplication::applicationFilePath()} +
                    arguments);
    // This tells only that unshare was launched; a failure of ip or mount shows later, in inner's
    // exit code and error output.
    if (!inner.waitForStarted(10000)) {
        return QStringLiteral("cannot run unshare: %1").arg(inner.errorString());
    }
    return QString();
}

}  // namespace station::testing
