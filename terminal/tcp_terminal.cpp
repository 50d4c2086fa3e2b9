#include "tcp_terminal.h"

#include "terminal_factory.h"

#include "resolver.h"
#include "terminal_logging.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

namespace station {

using namespace protocol;

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left, rounded up so that a wait never spins on a sub-millisecond rest; 0 once it has passed.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(qMin<qint64>(left, INT_MAX));
}

struct SocketAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = AF_UNSPEC;
};

std::vector<SocketAddress> collect(const addrinfo* list) {
    std::vector<SocketAddress> result;
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_addrlen <= sizeof(sockaddr_storage)) {
            SocketAddress a;
            std::memcpy(&a.address, ai->ai_addr, ai->ai_addrlen);
            a.length = ai->ai_addrlen;
            a.family = ai->ai_family;
            result.push_back(a);
        }
    }
    return result;
}

// A numeric address is taken as it is. A name goes through the station's resolver, so that a silent name server
// holds the window's thread no longer than the resolver's bound (and never past the connect's deadline).
std::vector<SocketAddress> resolve(const QString& host, int port, const StopSignal* stop, Clock::time_point deadline) {
    static const Resolver resolver;
    const Resolution found = resolver.resolve(host.toUtf8(), Resolver::Family::Any, stop, deadline);
    if (!found.found()) {
        qCInfo(lcTerminal).noquote() << "name lookup of" << host << "failed, code" << found.code
                                     << found.failure.detail();
        return {};
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    const QByteArray service = QByteArray::number(port);
    std::vector<SocketAddress> result;
    for (const QByteArray& address : found.addresses) {
        addrinfo* list = nullptr;
        if (::getaddrinfo(address.constData(), service.constData(), &hints, &list) == 0) {
            const std::vector<SocketAddress> some = collect(list);
            result.insert(result.end(), some.begin(), some.end());
            ::freeaddrinfo(list);
        }
    }
    return result;
}

// A non-blocking connect that waits no longer than the deadline; the socket, or -1 with the cause in `error`.
int connectOne(const SocketAddress& a, Clock::time_point deadline, int& error) {
    const int fd = ::socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    error = fd < 0 ? errno : 0;
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.address), a.length) != 0) {
        error = errno;
        while (error == EINPROGRESS || error == EINTR) {
            pollfd p{fd, POLLOUT, 0};
            const int n = ::poll(&p, 1, remainingMs(deadline));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                error = n == 0 ? ETIMEDOUT : errno;
                break;
            }
            socklen_t length = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                error = errno;
            }
            break;
        }
    }
    if (error != 0) {
        qCInfo(lcTerminal) << "connect failed:" << std::strerror(error);
        ::close(fd);
        return -1;
    }
    // Requests are small and each waits for its reply: never hold one back to fill a segment.
    const int on = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

using Cause = TerminalStatus::Cause;

TerminalStatus refusal(TerminalOperation what, ReplyStatus status) {
    qCInfo(lcTerminal) << "the terminal refused operation" << static_cast<int>(what) << "with status"
                       << static_cast<int>(status);
    return TerminalStatus::terminalSaidNo(what, static_cast<int>(status));
}

// The reply status of any reply the protocol reads.
ReplyStatus statusOf(ReplyStatus status) {
    return status;
}
template <typename Reply>
ReplyStatus statusOf(const Reply& reply) {
    return reply.status;
}

}  // namespace

TcpTerminal::TcpTerminal(QObject* parent) : TcpTerminal(Timeouts{}, nullptr, parent) {}

TcpTerminal::TcpTerminal(Timeouts timeouts, const StopSignal* stop, QObject* parent)
    : TerminalControl(parent), m_timeouts(timeouts), m_stop(stop) {}

TcpTerminal::~TcpTerminal() {
    closeLink("shutting down", false);
}

TerminalStatus TcpTerminal::connectTerminal(const QString& address, int port) {
    if (port <= 0 || port > 65535) {
        qCWarning(lcTerminal) << "connect refused: port" << port << "is out of range";
        return TerminalStatus::refused(Cause::PortOutOfRange).withPort(port);
    }
    // Our own action replaces the old link, so closing it raises nothing. But when no new link comes of it, the
    // station has lost a working link all the same: that is reported like any other loss, so that whoever keeps
    // the link up connects again instead of taking it for alive.
    // A stopping station keeps its link for the goodbye.
    if (isRaised(m_stop)) {
        return TerminalStatus::noLink(Cause::Stopped);
    }
    const bool wasUp = m_established;
    closeLink("replaced by a new connect", false);
    TerminalStatus status = establish(address, port);
    if (!status && wasUp) {
        emit disconnectedEvent(DisconnectReason::NoGoodbye);
    }
    return status;
}

TerminalStatus TcpTerminal::establish(const QString& address, int port) {
    const Deadline deadline = Clock::now() + m_timeouts.connect;
    if (TerminalStatus opened = openSocket(address, port, deadline); !opened) {
        return opened;
    }
    ReplyStatus greeting = ReplyStatus::Ok;
    if (TerminalStatus status = request(Op::Connect, QByteArray(), TerminalOperation::Connect, readStatusReply,
                                        greeting, deadline, m_timeouts.connect);
        !status) {
        // A refused greeting leaves a socket the terminal does not serve. One that a stop cut stays for the goodbye,
        // which the terminal is owed for the greeting it has taken.
        if (status.cause() != Cause::Stopped) {
            closeLink("the terminal did not accept the connection", false);
        }
        return status;
    }
    // The terminal forgets its arming with the old link. Re-arm now, or live punches on the fresh link would go
    // undelivered until the next re-arm tick.
    if (m_arming) {
        ReplyStatus armed = ReplyStatus::Ok;
        TerminalStatus status = request(Op::ArmEvents, writeArmRequest(*m_arming), TerminalOperation::ArmEvents,
                                        readStatusReply, armed, Clock::now() + m_timeouts.call, m_timeouts.call);
        if (status.code() == TerminalStatus::Code::Refused) {
            // The link itself is fine; the terminal answered the arming as it would at the next re-arm tick.
            qCWarning(lcTerminal) << "the terminal refused the re-arming, status" << status.replyCode();
        } else if (status.cause() == Cause::Stopped) {
            // The link is up, kept only for the goodbye.
            m_established = true;
            startWatching();
            return status;
        } else if (!status) {
            closeLink("re-arming the fresh link failed", false);
            return status;
        }
    }
    m_established = true;
    startWatching();
    qCInfo(lcTerminal) << "connected to" << address << "port" << port;
    return TerminalStatus::ok();
}

TerminalStatus TcpTerminal::disconnectTerminal() {
    if (m_fd < 0) {
        return TerminalStatus::noLink(Cause::NotConnected);
    }
    // From here on every fault is part of our own leaving: no disconnected event.
    m_established = false;
    // The goodbye lets the terminal free its side at once instead of finding a dead peer later. Whether it
    // answers changes nothing: the link ends either way, so a station that is stopping waits for it only briefly.
    if (isRaised(m_stop)) {
        sayGoodbyeWhileStopping();
    } else {
        QByteArray ignored;
        (void)call(Op::Disconnect, QByteArray(), Clock::now() + m_timeouts.call, m_timeouts.call, ignored);
    }
    closeLink("disconnected by the station", false);
    return TerminalStatus::ok();
}

TerminalStatus TcpTerminal::loadAttendanceLog(int terminalNumber) {
    m_download.reset();
    LoadReply load;
    if (TerminalStatus status = request(Op::LoadLog, writeTerminalRequest({terminalNumber}), TerminalOperation::LoadLog,
                                        readLoadReply, load);
        !status) {
        return status;
    }
    m_download = Download{load.snapshotId, load.entryCount, 0, {}, 0, false};
    qCInfo(lcTerminal) << "log snapshot" << load.snapshotId << "holds" << load.entryCount << "entries";
    return TerminalStatus::ok();
}

int TcpTerminal::loadedEntryCount() const {
    return m_download ? m_download->entryCount : -1;
}

EntryRead TcpTerminal::nextAttendanceEntry(int terminalNumber, AttendanceLogEntry& entry) {
    if (!m_download) {
        qCWarning(lcTerminal) << "no log is loaded, or its download broke off";
        return EntryRead::failed(m_fd < 0 ? TerminalStatus::noLink(Cause::NotConnected)
                                          : TerminalStatus::refused(Cause::LogNotLoaded));
    }
    if (m_download->chunkPosition < m_download->chunk.size()) {
        entry = std::move(m_download->chunk[m_download->chunkPosition++]);
        return EntryRead::entry();
    }
    if (m_download->fetched == m_download->entryCount) {
        m_download->reachedEnd = true;
        return EntryRead::endOfLog();
    }
    const FetchRequest asked{terminalNumber, m_download->snapshotId, m_download->fetched,
                             qMin(kTerminalFetchChunk, m_download->entryCount - m_download->fetched)};
    FetchReply fetch;
    if (TerminalStatus status =
            request(Op::FetchLog, writeFetchRequest(asked), TerminalOperation::FetchLog, readFetchReply, fetch);
        !status) {
        m_download.reset();  // a refusal ends the download as a lost link does
        return EntryRead::failed(status);
    }
    if (fetch.snapshotId != asked.snapshotId || fetch.start != asked.start || fetch.entries.empty() ||
        fetch.entries.size() > static_cast<size_t>(asked.maxCount)) {
        closeLink("the reply does not continue the download", true);
        return EntryRead::failed(TerminalStatus::noLink(Cause::Garbled));
    }
    m_download->fetched += static_cast<qint32>(fetch.entries.size());
    m_download->chunk = std::move(fetch.entries);
    m_download->chunkPosition = 1;
    entry = std::move(m_download->chunk.front());
    return EntryRead::entry();
}

TerminalStatus TcpTerminal::clearAttendanceLog(int terminalNumber) {
    // Only a snapshot read to its end may go: the terminal then removes exactly those entries and keeps every
    // punch that came in since. A broken-off or missing download removes nothing.
    std::optional<Download> download = std::exchange(m_download, std::nullopt);
    if (!download || !download->reachedEnd) {
        qCWarning(lcTerminal) << "clear refused: the terminal's log was not read to its end, so nothing is removed";
        return m_fd < 0 ? TerminalStatus::noLink(Cause::NotConnected) : TerminalStatus::refused(Cause::LogNotReadToEnd);
    }
    ClearReply clear;
    if (TerminalStatus status =
            request(Op::ClearLog, writeClearRequest({terminalNumber, download->snapshotId, download->entryCount}),
                    TerminalOperation::ClearLog, readClearReply, clear);
        !status) {
        return status;
    }
    qCInfo(lcTerminal) << "cleared" << clear.removed << "entries, the terminal keeps" << clear.kept;
    return TerminalStatus::ok();
}

TerminalStatus TcpTerminal::setTerminalClock(int terminalNumber, const CivilTime& time) {
    ReplyStatus status = ReplyStatus::Ok;
    return request(Op::SetClock, writeClockRequest({terminalNumber, time}), TerminalOperation::SetClock,
                   readStatusReply, status);
}

TerminalStatus TcpTerminal::readTerminalClock(int terminalNumber, CivilTime& time) {
    ClockReply clock;
    if (TerminalStatus status = request(Op::ReadClock, writeTerminalRequest({terminalNumber}),
                                        TerminalOperation::ReadClock, readClockReply, clock);
        !status) {
        return status;
    }
    time = clock.time;
    return TerminalStatus::ok();
}

TerminalStatus TcpTerminal::armEventDelivery(int terminalNumber, int flag) {
    m_arming = ArmRequest{terminalNumber, flag};
    ReplyStatus status = ReplyStatus::Ok;
    return request(Op::ArmEvents, writeArmRequest(*m_arming), TerminalOperation::ArmEvents, readStatusReply, status);
}

template <typename Reply, typename Read>
TerminalStatus TcpTerminal::request(Op op, const QByteArray& payload, TerminalOperation what, Read read, Reply& reply,
                                    Deadline deadline, std::chrono::milliseconds bound) {
    QByteArray bytes;
    if (TerminalStatus called = call(op, payload, deadline, bound, bytes); !called) {
        return called;
    }
    std::optional<Reply> parsed = read(bytes);
    if (!parsed) {
        closeLink("malformed reply", true);
        return TerminalStatus::noLink(Cause::Garbled);
    }
    if (statusOf(*parsed) != ReplyStatus::Ok) {
        return refusal(what, statusOf(*parsed));
    }
    reply = *std::move(parsed);
    return TerminalStatus::ok();
}

template <typename Reply, typename Read>
TerminalStatus TcpTerminal::request(Op op, const QByteArray& payload, TerminalOperation what, Read read, Reply& reply) {
    return request(op, payload, what, read, reply, Clock::now() + m_timeouts.call, m_timeouts.call);
}

quint32 TcpTerminal::nextSequence() {
    if (++m_lastSequence == 0) {
        ++m_lastSequence;  // 0 is never a request's
    }
    return m_lastSequence;
}

TerminalStatus TcpTerminal::call(Op op, const QByteArray& payload, Deadline deadline, std::chrono::milliseconds bound,
                                 QByteArray& reply) {
    if (m_fd < 0) {
        return TerminalStatus::noLink(Cause::NotConnected);
    }
    if (isRaised(m_stop)) {
        return TerminalStatus::noLink(Cause::Stopped);  // nothing is sent: the link is kept for the goodbye
    }
    const quint32 sequence = nextSequence();
    if (!sendAll(encodeFrame({FrameKind::Request, static_cast<quint16>(op), sequence, payload}), deadline)) {
        closeLink("sending failed", true);
        return TerminalStatus::noLink(Cause::LinkLost);
    }
    TerminalStatus status = awaitReply(sequence, op, deadline, true, reply);
    if (status.code() == TerminalStatus::Code::NoReply) {
        closeLink("no reply in time", true);
        return status.withBound(bound);
    }
    if (status.cause() == Cause::Stopped) {
        // Abandoned, not forgotten: the reply still comes, and the goodbye must not be mistaken for it.
        m_owed = Owed{sequence, op, Clock::now() + kTerminalStopReplyWait};
    }
    return status;
}

TerminalStatus TcpTerminal::awaitReply(quint32 sequence, Op op, Deadline deadline, bool stopCuts, QByteArray& reply) {
    std::optional<QByteArray> received;
    for (;;) {
        if (!takeFrames(sequence, op, received)) {
            closeLink("malformed or unexpected frame", true);
            return TerminalStatus::noLink(Cause::Garbled);
        }
        if (received) {
            reply = *std::move(received);
            return TerminalStatus::ok();
        }
        if (m_fd < 0) {
            return TerminalStatus::noLink(Cause::LinkLost);  // the terminal said goodbye instead of replying
        }
        const int ms = remainingMs(deadline);
        if (ms == 0) {
            return TerminalStatus::noReply(Cause::Silent);
        }
        // The stop signal cuts the wait: a stopping station does not sit out a slow terminal's reply.
        const int stopFd = stopCuts && m_stop != nullptr ? m_stop->fd() : -1;
        pollfd p[2] = {{m_fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int n = ::poll(p, 2, ms);
        if (n < 0 && errno != EINTR) {
            closeLink("waiting for the reply failed", true);
            return TerminalStatus::noLink(Cause::LinkLost);
        }
        if (stopCuts && isRaised(m_stop)) {
            qCInfo(lcTerminal) << "the station is stopping: the request is abandoned, the link kept for the goodbye";
            return TerminalStatus::noLink(Cause::Stopped);
        }
        if (n > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !receiveAvailable()) {
            closeLink("closed by the terminal", true);
            return TerminalStatus::noLink(Cause::LinkLost);
        }
    }
}

void TcpTerminal::sayGoodbyeWhileStopping() {
    bool owedCame = true;
    if (m_owed) {
        const Owed owed = *m_owed;
        QByteArray ignored;
        owedCame = awaitReply(owed.sequence, owed.op, owed.until, false, ignored).isOk();
        m_owed.reset();
        if (!owedCame) {
            qCInfo(lcTerminal) << "the reply the terminal owes did not come in" << kTerminalStopReplyWait.count()
                               << "ms: the goodbye goes behind it";
        }
    }
    if (m_fd < 0) {
        return;
    }
    const quint32 sequence = nextSequence();
    const Deadline deadline = Clock::now() + kTerminalGoodbyeReplyWait;
    if (!sendAll(encodeFrame({FrameKind::Request, static_cast<quint16>(Op::Disconnect), sequence, {}}), deadline) ||
        !owedCame) {
        return;  // its reply would come behind the one still owed: not worth waiting for
    }
    QByteArray ignored;
    (void)awaitReply(sequence, Op::Disconnect, deadline, false, ignored);
}

bool TcpTerminal::sendAll(const QByteArray& bytes, Deadline deadline) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(m_fd, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n >= 0) {
            sent += n;
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return false;
        }
        pollfd p{m_fd, POLLOUT, 0};
        const int ms = remainingMs(deadline);
        if (ms == 0 || (::poll(&p, 1, ms) < 0 && errno != EINTR)) {
            return false;
        }
    }
    return true;
}

bool TcpTerminal::receiveAvailable() {
    // One read at a time: the buffer then never holds more than one frame and one read beyond it, since every
    // whole frame is taken before the next read.
    constexpr qsizetype kReadSize = qsizetype{64} * 1024;
    const qsizetype old = m_received.size();
    m_received.resize(old + kReadSize);
    ssize_t n;
    do {
        n = ::recv(m_fd, m_received.data() + old, static_cast<size_t>(kReadSize), 0);
    } while (n < 0 && errno == EINTR);
    m_received.resize(old + qMax<ssize_t>(n, 0));
    if (n == 0) {
        return false;
    }
    return n > 0 || errno == EAGAIN || errno == EWOULDBLOCK;
}

bool TcpTerminal::takeFrames(std::optional<quint32> expectedSequence, Op expectedOp, std::optional<QByteArray>& reply) {
    // Every whole frame leaves the buffer before any event goes out, so that what a handler does never finds it
    // half taken.
    std::vector<Frame> frames;
    qsizetype offset = 0;
    bool wellFormed = true;
    for (;;) {
        DecodeResult decoded = decodeFrame(QByteArrayView(m_received).sliced(offset));
        if (decoded.status == DecodeStatus::Incomplete) {
            break;
        }
        if (decoded.status == DecodeStatus::Bad) {
            qCWarning(lcTerminal) << "bad frame from the terminal:" << decoded.error;
            wellFormed = false;
            break;
        }
        offset += decoded.consumed;
        frames.push_back(std::move(decoded.frame));
    }
    m_received.remove(0, offset);
    // What came before a bad frame still counts, in its order.
    for (const Frame& frame : frames) {
        if (m_fd < 0) {
            break;  // the terminal said goodbye: nothing after it is read
        }
        switch (frame.kind) {
            case FrameKind::Event:
                if (!takeEvent(frame)) {
                    return false;
                }
                break;
            case FrameKind::Reply:
                if (expectedSequence && frame.sequence == *expectedSequence &&
                    frame.code == static_cast<quint16>(expectedOp) && !reply) {
                    reply = frame.payload;
                } else if (m_owed && frame.sequence == m_owed->sequence &&
                           frame.code == static_cast<quint16>(m_owed->op)) {
                    m_owed.reset();  // the abandoned request's reply: nobody takes it
                } else {
                    qCWarning(lcTerminal)
                        << "reply nobody waits for: code" << frame.code << "sequence" << frame.sequence;
                    return false;
                }
                break;
            case FrameKind::Request:
                qCWarning(lcTerminal) << "the terminal sent a request, code" << frame.code;
                return false;
        }
    }
    return wellFormed;
}

bool TcpTerminal::takeEvent(const Frame& frame) {
    switch (static_cast<EventCode>(frame.code)) {
        case EventCode::Attendance:
            if (std::optional<AttendanceEvent> event = readAttendanceEvent(frame.payload)) {
                emit attendanceEvent(*event);
                return true;
            }
            break;
        case EventCode::Key:
            if (std::optional<qint32> code = readKeyEvent(frame.payload)) {
                emit keyEvent(*code);
                return true;
            }
            break;
        case EventCode::Disconnected:
            if (std::optional<DisconnectReason> why = readDisconnectedEvent(frame.payload)) {
                qCInfo(lcTerminal) << "the terminal said goodbye, reason" << static_cast<int>(*why);
                closeLink("the terminal said goodbye", true, *why);
                return true;
            }
            break;
    }
    qCWarning(lcTerminal) << "malformed or unknown event, code" << frame.code;
    return false;
}

TerminalStatus TcpTerminal::openSocket(const QString& address, int port, Deadline deadline) {
    const std::vector<SocketAddress> addresses = resolve(address, port, m_stop, deadline);
    if (addresses.empty()) {
        qCInfo(lcTerminal) << "no address for" << address;
        if (remainingMs(deadline) == 0) {
            return TerminalStatus::noReply(Cause::AddressSilent).withAddress(address).withBound(m_timeouts.connect);
        }
        return TerminalStatus::noLink(Cause::AddressNotFound).withAddress(address);
    }
    int error = ETIMEDOUT;
    for (const SocketAddress& a : addresses) {
        if (remainingMs(deadline) == 0) {
            error = ETIMEDOUT;
            break;
        }
        m_fd = connectOne(a, deadline, error);
        if (m_fd >= 0) {
            m_lastSequence = 0;
            return TerminalStatus::ok();
        }
    }
    if (error == ETIMEDOUT) {
        return TerminalStatus::noReply(Cause::ConnectSilent).withAddress(address).withBound(m_timeouts.connect);
    }
    if (error == ECONNREFUSED) {
        return TerminalStatus::noLink(Cause::ConnectionRefused).withAddress(address);
    }
    return TerminalStatus::noLink(Cause::Unreachable).withAddress(address);
}

void TcpTerminal::startWatching() {
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TcpTerminal::onReadable);
}

void TcpTerminal::onReadable() {
    if (m_fd < 0) {
        return;
    }
    if (!receiveAvailable()) {
        closeLink("closed by the terminal", true);
        return;
    }
    std::optional<QByteArray> noReply;
    if (!takeFrames(std::nullopt, Op::Connect, noReply)) {
        closeLink("malformed or unexpected frame", true);
    }
}

void TcpTerminal::closeLink(const char* reason, bool raiseEvent, DisconnectReason why) {
    if (m_fd < 0) {
        return;
    }
    const bool wasUp = m_established;
    qCInfo(lcTerminal) << "link closed:" << reason;
    if (m_notifier != nullptr) {
        // Disabled before the descriptor goes, so that it never watches a reused number; deleted later, since
        // this may run inside its own activation.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    ::close(m_fd);
    m_fd = -1;
    m_established = false;
    m_received.clear();
    m_download.reset();
    m_owed.reset();
    if (raiseEvent && wasUp) {
        emit disconnectedEvent(why);
    }
}

std::unique_ptr<TerminalControl> makeTcpTerminal(const StopSignal* stop) {
    return std::make_unique<TcpTerminal>(TcpTerminal::Timeouts{}, stop);
}

}  // namespace station
