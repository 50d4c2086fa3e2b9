#include "tcp_terminal.h"

#include "resolver.h"
#include "terminal_logging.h"

#include <QLocale>
#include <QMetaObject>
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
std::vector<SocketAddress> resolve(const QString& host, int port, Clock::time_point deadline) {
    static const Resolver resolver;
    const Resolution found = resolver.resolve(host.toUtf8(), Resolver::Family::Any, nullptr, deadline);
    if (!found.found()) {
        qCInfo(lcTerminal).noquote() << found.message;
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

// Messages for the operator, in the station's words. A refusal names what was refused and the terminal's reason.
const QString kNoLinkYet = QStringLiteral("belum ada koneksi ke Mesin FP");
const QString kLinkLost = QStringLiteral("koneksi ke Mesin FP terputus");
const QString kGarbled = QStringLiteral("Mesin FP mengirim data yang rusak, koneksi diputus");

QString secondsText(std::chrono::milliseconds bound) {
    return QLocale(QLocale::Indonesian).toString(static_cast<double>(bound.count()) / 1000.0);
}

TerminalStatus silentFor(std::chrono::milliseconds bound) {
    return TerminalStatus::noReply(
        QStringLiteral("Mesin FP tidak menjawab dalam %1 detik, koneksi diputus").arg(secondsText(bound)));
}

QString reasonOf(ReplyStatus status) {
    switch (status) {
        case ReplyStatus::Ok:
            break;
        case ReplyStatus::UnknownTerminal:
            return QStringLiteral("nomor mesin tidak dikenal");
        case ReplyStatus::BadArgument:
            return QStringLiteral("nilai di luar batas");
        case ReplyStatus::StaleSnapshot:
            return QStringLiteral("log presensi sudah berubah sejak dibuka");
        case ReplyStatus::Unsupported:
            return QStringLiteral("perintah tidak dikenal");
    }
    return QStringLiteral("kode %1").arg(static_cast<int>(status));
}

TerminalStatus refusal(const QString& what, ReplyStatus status) {
    qCInfo(lcTerminal) << "the terminal refused" << what << "with status" << static_cast<int>(status);
    return TerminalStatus::refused(QStringLiteral("Mesin FP menolak %1 (%2)").arg(what, reasonOf(status)));
}

const QString kWhatConnect = QStringLiteral("koneksi");
const QString kWhatLoad = QStringLiteral("membuka log presensi");
const QString kWhatFetch = QStringLiteral("mengirim log presensi");
const QString kWhatClear = QStringLiteral("menghapus log presensi");
const QString kWhatClock = QStringLiteral("pengaturan jam");
const QString kWhatArm = QStringLiteral("pengiriman presensi langsung");

}  // namespace

TcpTerminal::TcpTerminal(QObject* parent) : TcpTerminal(Timeouts{}, parent) {}

TcpTerminal::TcpTerminal(Timeouts timeouts, QObject* parent) : TerminalControl(parent), m_timeouts(timeouts) {}

TcpTerminal::~TcpTerminal() {
    closeLink("shutting down", false);
}

TerminalStatus TcpTerminal::connectTerminal(const QString& address, int port) {
    if (port <= 0 || port > 65535) {
        qCWarning(lcTerminal) << "connect refused: port" << port << "is out of range";
        return TerminalStatus::refused(QStringLiteral("port %1 di luar batas").arg(port));
    }
    // Our own action replaces the old link, so closing it raises nothing. But when no new link comes of it, the
    // station has lost a working link all the same: that is reported like any other loss, so that whoever keeps
    // the link up connects again instead of taking it for alive.
    const bool wasUp = m_established;
    closeLink("replaced by a new connect", false);
    TerminalStatus status = establish(address, port);
    if (!status && wasUp) {
        queueEvent(LinkLost{});
    }
    return status;
}

TerminalStatus TcpTerminal::establish(const QString& address, int port) {
    const Deadline deadline = Clock::now() + m_timeouts.connect;
    if (TerminalStatus opened = openSocket(address, port, deadline); !opened) {
        return opened;
    }
    QByteArray greeting;
    if (TerminalStatus called = call(Op::Connect, QByteArray(), deadline, m_timeouts.connect, greeting); !called) {
        return called;
    }
    const std::optional<ReplyStatus> accepted = readStatusReply(greeting);
    if (!accepted) {
        closeLink("malformed greeting", false);
        return TerminalStatus::noLink(kGarbled);
    }
    if (*accepted != ReplyStatus::Ok) {
        closeLink("the terminal did not accept the connection", false);
        return refusal(kWhatConnect, *accepted);
    }
    // The terminal forgets its arming with the old link. Re-arm now, or live punches on the fresh link would go
    // undelivered until the next re-arm tick.
    if (m_arming) {
        QByteArray armed;
        if (TerminalStatus called = call(Op::ArmEvents, writeArmRequest(*m_arming), armed); !called) {
            closeLink("re-arming the fresh link failed", false);
            return called;
        }
        const std::optional<ReplyStatus> armStatus = readStatusReply(armed);
        if (!armStatus) {
            closeLink("malformed reply to the re-arming", false);
            return TerminalStatus::noLink(kGarbled);
        }
        if (*armStatus != ReplyStatus::Ok) {
            // The link itself is fine; the terminal answered the arming as it would at the next re-arm tick.
            qCWarning(lcTerminal) << "the terminal refused the re-arming, status" << static_cast<int>(*armStatus);
        }
    }
    m_established = true;
    startWatching();
    qCInfo(lcTerminal) << "connected to" << address << "port" << port;
    return TerminalStatus::ok();
}

TerminalStatus TcpTerminal::disconnectTerminal() {
    if (m_fd < 0) {
        return TerminalStatus::noLink(kNoLinkYet);
    }
    // From here on every fault is part of our own leaving: no disconnected event.
    m_established = false;
    // The goodbye lets the terminal free its side at once instead of finding a dead peer later. Whether it
    // answers changes nothing: the link ends either way.
    QByteArray ignored;
    (void)call(Op::Disconnect, QByteArray(), ignored);
    closeLink("disconnected by the station", false);
    return TerminalStatus::ok();
}

TerminalStatus TcpTerminal::loadAttendanceLog(int terminalNumber) {
    m_download.reset();
    QByteArray reply;
    if (TerminalStatus called = call(Op::LoadLog, writeTerminalRequest({terminalNumber}), reply); !called) {
        return called;
    }
    const std::optional<LoadReply> load = readLoadReply(reply);
    if (!load) {
        closeLink("malformed reply to load", true);
        return TerminalStatus::noLink(kGarbled);
    }
    if (load->status != ReplyStatus::Ok) {
        return refusal(kWhatLoad, load->status);
    }
    m_download = Download{load->snapshotId, load->entryCount, 0, {}, 0, false};
    qCInfo(lcTerminal) << "log snapshot" << load->snapshotId << "holds" << load->entryCount << "entries";
    return TerminalStatus::ok();
}

EntryRead TcpTerminal::nextAttendanceEntry(int terminalNumber, AttendanceLogEntry& entry) {
    if (!m_download) {
        qCWarning(lcTerminal) << "no log is loaded, or its download broke off";
        return EntryRead::failed(m_fd < 0 ? TerminalStatus::noLink(kNoLinkYet)
                                          : TerminalStatus::refused(QStringLiteral("log presensi belum dibuka")));
    }
    if (m_download->chunkPosition < m_download->chunk.size()) {
        entry = std::move(m_download->chunk[m_download->chunkPosition++]);
        return EntryRead::entry();
    }
    if (m_download->fetched == m_download->entryCount) {
        m_download->reachedEnd = true;
        return EntryRead::endOfLog();
    }
    const FetchRequest request{terminalNumber, m_download->snapshotId, m_download->fetched,
                               qMin(kTerminalFetchChunk, m_download->entryCount - m_download->fetched)};
    QByteArray reply;
    if (TerminalStatus called = call(Op::FetchLog, writeFetchRequest(request), reply); !called) {
        return EntryRead::failed(called);  // the link is gone, and the download with it
    }
    std::optional<FetchReply> fetch = readFetchReply(reply);
    if (!fetch) {
        closeLink("malformed reply to fetch", true);
        return EntryRead::failed(TerminalStatus::noLink(kGarbled));
    }
    if (fetch->status != ReplyStatus::Ok) {
        m_download.reset();
        return EntryRead::failed(refusal(kWhatFetch, fetch->status));
    }
    if (fetch->snapshotId != request.snapshotId || fetch->start != request.start || fetch->entries.empty() ||
        fetch->entries.size() > static_cast<size_t>(request.maxCount)) {
        closeLink("the reply does not continue the download", true);
        return EntryRead::failed(TerminalStatus::noLink(kGarbled));
    }
    m_download->fetched += static_cast<qint32>(fetch->entries.size());
    m_download->chunk = std::move(fetch->entries);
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
        if (m_fd < 0) {
            return TerminalStatus::noLink(kNoLinkYet);
        }
        return TerminalStatus::refused(
            QStringLiteral("log presensi belum dibaca sampai akhir, tidak ada yang dihapus"));
    }
    QByteArray reply;
    if (TerminalStatus called =
            call(Op::ClearLog, writeClearRequest({terminalNumber, download->snapshotId, download->entryCount}), reply);
        !called) {
        return called;
    }
    const std::optional<ClearReply> clear = readClearReply(reply);
    if (!clear) {
        closeLink("malformed reply to clear", true);
        return TerminalStatus::noLink(kGarbled);
    }
    if (clear->status != ReplyStatus::Ok) {
        return refusal(kWhatClear, clear->status);
    }
    qCInfo(lcTerminal) << "cleared" << clear->removed << "entries, the terminal keeps" << clear->kept;
    return TerminalStatus::ok();
}

TerminalStatus TcpTerminal::setTerminalClock(int terminalNumber, int year, int month, int day, int hour, int minute,
                                             int second) {
    return statusCall(Op::SetClock, writeClockRequest({terminalNumber, year, month, day, hour, minute, second}),
                      kWhatClock);
}

TerminalStatus TcpTerminal::armEventDelivery(int terminalNumber, int flag) {
    m_arming = ArmRequest{terminalNumber, flag};
    return statusCall(Op::ArmEvents, writeArmRequest(*m_arming), kWhatArm);
}

TerminalStatus TcpTerminal::statusCall(Op op, const QByteArray& payload, const QString& what) {
    QByteArray reply;
    if (TerminalStatus called = call(op, payload, reply); !called) {
        return called;
    }
    const std::optional<ReplyStatus> status = readStatusReply(reply);
    if (!status) {
        closeLink("malformed reply", true);
        return TerminalStatus::noLink(kGarbled);
    }
    if (*status != ReplyStatus::Ok) {
        return refusal(what, *status);
    }
    return TerminalStatus::ok();
}

TerminalStatus TcpTerminal::call(Op op, const QByteArray& payload, QByteArray& reply) {
    return call(op, payload, Clock::now() + m_timeouts.call, m_timeouts.call, reply);
}

TerminalStatus TcpTerminal::call(Op op, const QByteArray& payload, Deadline deadline, std::chrono::milliseconds bound,
                                 QByteArray& reply) {
    if (m_fd < 0) {
        return TerminalStatus::noLink(kNoLinkYet);
    }
    if (++m_lastSequence == 0) {
        ++m_lastSequence;  // 0 is never a request's
    }
    const quint32 sequence = m_lastSequence;
    if (!sendAll(encodeFrame({FrameKind::Request, static_cast<quint16>(op), sequence, payload}), deadline)) {
        closeLink("sending failed", true);
        return TerminalStatus::noLink(kLinkLost);
    }
    std::optional<QByteArray> received;
    for (;;) {
        if (!takeFrames(sequence, op, received)) {
            closeLink("malformed or unexpected frame", true);
            return TerminalStatus::noLink(kGarbled);
        }
        if (received) {
            reply = *std::move(received);
            return TerminalStatus::ok();
        }
        if (m_fd < 0) {
            return TerminalStatus::noLink(kLinkLost);  // the terminal said goodbye instead of replying
        }
        const int ms = remainingMs(deadline);
        if (ms == 0) {
            closeLink("no reply in time", true);
            return silentFor(bound);
        }
        pollfd p{m_fd, POLLIN, 0};
        const int n = ::poll(&p, 1, ms);
        if (n < 0 && errno != EINTR) {
            closeLink("waiting for the reply failed", true);
            return TerminalStatus::noLink(kLinkLost);
        }
        if (n > 0 && !receiveAvailable()) {
            closeLink("closed by the terminal", true);
            return TerminalStatus::noLink(kLinkLost);
        }
    }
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
    qsizetype offset = 0;
    bool ok = true;
    while (ok && m_fd >= 0) {
        DecodeResult decoded = decodeFrame(QByteArrayView(m_received).sliced(offset));
        if (decoded.status == DecodeStatus::Incomplete) {
            break;
        }
        if (decoded.status == DecodeStatus::Bad) {
            qCWarning(lcTerminal) << "bad frame from the terminal:" << decoded.error;
            ok = false;
            break;
        }
        offset += decoded.consumed;
        const Frame& frame = decoded.frame;
        switch (frame.kind) {
            case FrameKind::Event:
                ok = takeEvent(frame);
                break;
            case FrameKind::Reply:
                ok = expectedSequence && frame.sequence == *expectedSequence &&
                     frame.code == static_cast<quint16>(expectedOp) && !reply;
                if (ok) {
                    reply = frame.payload;
                } else {
                    qCWarning(lcTerminal)
                        << "reply nobody waits for: code" << frame.code << "sequence" << frame.sequence;
                }
                break;
            case FrameKind::Request:
                qCWarning(lcTerminal) << "the terminal sent a request, code" << frame.code;
                ok = false;
                break;
        }
    }
    if (m_fd >= 0) {
        m_received.remove(0, offset);
    }
    return ok;
}

bool TcpTerminal::takeEvent(const Frame& frame) {
    switch (static_cast<EventCode>(frame.code)) {
        case EventCode::Attendance:
            if (std::optional<AttendanceEvent> event = readAttendanceEvent(frame.payload)) {
                queueEvent(*std::move(event));
                return true;
            }
            break;
        case EventCode::Key:
            if (std::optional<qint32> code = readKeyEvent(frame.payload)) {
                queueEvent(KeyPress{*code});
                return true;
            }
            break;
        case EventCode::Disconnected:
            if (frame.payload.isEmpty()) {
                closeLink("the terminal said goodbye", true);
                return true;
            }
            break;
    }
    qCWarning(lcTerminal) << "malformed or unknown event, code" << frame.code;
    return false;
}

TerminalStatus TcpTerminal::openSocket(const QString& address, int port, Deadline deadline) {
    const std::vector<SocketAddress> addresses = resolve(address, port, deadline);
    if (addresses.empty()) {
        qCInfo(lcTerminal) << "no address for" << address;
        if (remainingMs(deadline) == 0) {
            return TerminalStatus::noReply(QStringLiteral("alamat Mesin FP %1 tidak terjawab dalam %2 detik")
                                               .arg(address, secondsText(m_timeouts.connect)));
        }
        return TerminalStatus::noLink(QStringLiteral("alamat Mesin FP %1 tidak ditemukan").arg(address));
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
        return TerminalStatus::noReply(
            QStringLiteral("Mesin FP %1 tidak menjawab dalam %2 detik").arg(address, secondsText(m_timeouts.connect)));
    }
    if (error == ECONNREFUSED) {
        return TerminalStatus::noLink(QStringLiteral("Mesin FP %1 menolak koneksi").arg(address));
    }
    return TerminalStatus::noLink(QStringLiteral("Mesin FP %1 tidak dapat dihubungi").arg(address));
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

void TcpTerminal::closeLink(const char* reason, bool raiseEvent) {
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
    if (raiseEvent && wasUp) {
        queueEvent(LinkLost{});
    }
}

void TcpTerminal::queueEvent(PendingEvent event) {
    m_events.push_back(std::move(event));
    if (!m_deliveryScheduled) {
        m_deliveryScheduled = true;
        QMetaObject::invokeMethod(this, &TcpTerminal::deliverQueuedEvents, Qt::QueuedConnection);
    }
}

void TcpTerminal::deliverQueuedEvents() {
    m_deliveryScheduled = false;
    // Everything queued goes out in this one turn, in order: when a long handler (an upload to a server that does
    // not answer) holds the loop, the punches that waited behind it are all shown at once, not one per turn.
    // Events queued by a handler's own calls join the end of the queue and go out in this turn too.
    while (!m_events.empty()) {
        PendingEvent event = std::move(m_events.front());
        m_events.pop_front();
        if (const auto* punch = std::get_if<AttendanceEvent>(&event)) {
            emit attendanceEvent(*punch);
        } else if (const auto* key = std::get_if<KeyPress>(&event)) {
            emit keyEvent(key->code);
        } else {
            emit disconnectedEvent();
        }
    }
}

}  // namespace station
