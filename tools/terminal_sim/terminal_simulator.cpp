/*
 * Plays a terminal on one TCP address, with one client at a time. Incoming bytes gather in a
 * buffer, are cut into request frames and go to a handler for the operation, which prints what it
 * did and answers at once or after a set delay. A download works on a snapshot: a load copies the
 * log, fetches read the copy by its id, and a clear removes only entries that copy held. Punches,
 * from commands or a timer, join the log and its file and go out as events once the client has
 * armed them. Commands can also switch on silence, delays and broken connections.
 */
#include "terminal_simulator.h"

#include "sim_log_file.h"

#include <QDateTime>
#include <QTcpSocket>

#include <cstdio>
#include <utility>

namespace station::sim {

using namespace protocol;

namespace {

void print(FILE* to, const QString& line) {
    std::fputs(line.toUtf8().constData(), to);
    std::fputc('\n', to);
    // Flushed line by line: output to a pipe is otherwise held back until a buffer fills, and a
    // program waiting for a line would not see it.
    std::fflush(to);
}

QString stampText(const QDateTime& t) {
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Copies a stored entry into the form sent live; the in/out mode and verify mode go by other names
// there.
AttendanceEvent eventOf(const AttendanceLogEntry& e) {
    AttendanceEvent event;
    event.enrollNumber = e.enrollNumber;
    event.attendanceState = e.inOutMode;
    event.verifyMethod = e.verifyMode;
    event.at = e.at;
    event.workCode = e.workCode;
    return event;
}

// Leaves `value` alone and returns false for any other word. Since runCommand calls this inside
// its conditions, "refuse maybe" falls through to the unknown-command line.
bool onOff(const QString& word, bool& value) {
    if (word == u"on" || word == u"off") {
        value = word == u"on";
        return true;
    }
    return false;
}

}  // namespace

// The fetch delay and limit are copied out of the options because the slow-fetch command changes
// them while the program runs.
TerminalSimulator::TerminalSimulator(Options options, QObject* parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_fetchDelayMs(m_options.fetchDelayMs),
      m_fetchMax(m_options.fetchMax) {
    connect(&m_server, &QTcpServer::newConnection, this, &TerminalSimulator::onNewConnection);
    connect(&m_autoPunch, &QTimer::timeout, this, &TerminalSimulator::onAutoPunch);
    // Precise: a coarse timer may fire 5 % late, which takes a delay just inside the station's bound past it.
    m_heldTimer.setSingleShot(true);
    m_heldTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_heldTimer, &QTimer::timeout, this, &TerminalSimulator::onHeldReply);
}

// The server's sockets are its children and go with it, before this object's connections do: a socket closing in
// its destructor must not call back into a simulator that is half gone.
TerminalSimulator::~TerminalSimulator() {
    for (QTcpSocket* socket : m_server.findChildren<QTcpSocket*>()) {
        socket->disconnect(this);
    }
}

void TerminalSimulator::say(const QString& line) const {
    print(stdout, m_options.linePrefix + line);
}

void TerminalSimulator::complain(const QString& line) const {
    print(stderr, m_options.linePrefix + line);
}

// Loads the log, opens the port, then starts the automatic punches. The "listening" line comes
// last and carries the port really obtained, so whoever waits for it can connect, even when port 0
// was asked for. False means the log could not be read or the port not opened; failing to rewrite
// the log is only reported.
bool TerminalSimulator::start() {
    if (!m_options.logFile.isEmpty()) {
        QString error;
        bool torn = false;
        std::optional<std::vector<AttendanceLogEntry>> loaded = loadLogFile(m_options.logFile, error, &torn);
        if (!loaded) {
            complain(error);
            return false;
        }
        m_log = *std::move(loaded);
        if (torn) {
            complain(QStringLiteral("%1: the last line was cut short and is left out").arg(m_options.logFile));
        }
        // Written once whole, so that every later punch is appended behind a complete last line.
        if (!m_log.empty() || torn) {
            // When there was nothing to load, the file is not touched; the first punch creates it.
            save();
        }
    }
    if (!m_server.listen(m_options.address, m_options.port)) {
        complain(QStringLiteral("cannot listen on %1:%2: %3")
                     .arg(m_options.address.toString())
                     .arg(m_options.port)
                     .arg(m_server.errorString()));
        return false;
    }
    if (m_options.punchEvery > 0 && !m_options.enrollList.isEmpty()) {
        // Brings the starting position into the list: with two employees, the third terminal (2)
        // starts at 0 again.
        m_nextEnroll = m_options.firstEnroll % static_cast<int>(m_options.enrollList.size());
        const int period = static_cast<int>(m_options.punchEvery * 1000);
        if (m_options.punchOffset > 0) {
            // The offset delays the start of the timer, which then waits one whole period. With a
            // period of 60 seconds and an offset of 20, the first punch comes after 80.
            QTimer::singleShot(static_cast<int>(m_options.punchOffset * 1000), this,
                               [this, period] { m_autoPunch.start(period); });
        } else {
            m_autoPunch.start(period);
        }
    }
    say(QStringLiteral("listening %1:%2").arg(m_options.address.toString()).arg(m_server.serverPort()));
    return true;
}

// Opens the port again after "refuse off"; does nothing while it is still open.
void TerminalSimulator::listen() {
    if (!m_server.isListening() && !m_server.listen(m_options.address, m_options.port)) {
        complain(QStringLiteral("cannot listen again: %1").arg(m_server.errorString()));
    }
}

// The newest connection wins: the present client is told that it is replaced and let go, and what
// belonged to its session is reset before the new socket is read.
void TerminalSimulator::onNewConnection() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        if (m_client) {
            dropConnection("replaced by a new connection", DisconnectReason::ReplacedByAnotherClient);
        }
        // A client that closes by itself leaves its held reply and the running timer behind.
        // Without this, serveReceived would make the new client wait for that timer.
        dropHeldReply();
        m_client = socket;
        // Bytes left from the former connection would otherwise be decoded as the beginning of
        // this one.
        m_received.clear();
        m_armed = false;
        // A new connection has to load before it can fetch or clear. The id counter is not reset,
        // so an id from an earlier connection does not match a later snapshot.
        m_snapshotValid = false;
        m_snapshot.clear();
        connect(socket, &QTcpSocket::readyRead, this, &TerminalSimulator::onReadyRead);
        // The socket is captured because it may no longer be the current client when it closes.
        // Then only the socket is deleted, and the present client stays.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (m_client == socket) {
                say(QStringLiteral("connection closed"));
                m_client.clear();
            }
            socket->deleteLater();
        });
        say(QStringLiteral("connection from %1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort()));
    }
}

// Lets the client go in one of two ways: with a goodbye event and an orderly close, or, when no
// reason is given, by an abrupt abort. Does nothing without a client.
void TerminalSimulator::dropConnection(const char* why, std::optional<DisconnectReason> goodbye) {
    if (!m_client) {
        return;
    }
    QTcpSocket* socket = m_client;
    if (goodbye) {
        // Must come before m_client is cleared, since sendEvent writes to m_client.
        sendEvent(EventCode::Disconnected, writeDisconnectedEvent(*goodbye));
    }
    // Cleared before the socket closes, so that the handler for its closing does not print
    // "connection closed" as well.
    m_client.clear();
    dropHeldReply();
    say(QStringLiteral("dropped: %1").arg(QString::fromLatin1(why)));
    if (goodbye) {
        // The goodbye goes out before the connection closes; nothing more is read from it.
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        socket->disconnectFromHost();
    } else {
        // Throws away what has not been sent yet. The handler for the closing also calls
        // deleteLater, and the second call changes nothing.
        socket->abort();
        socket->deleteLater();
    }
}

void TerminalSimulator::onReadyRead() {
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    // A socket that has been replaced or dropped may still deliver bytes; they are not read.
    if (socket != m_client) {
        return;
    }
    m_received += socket->readAll();
    serveReceived();
}

// Serves the complete frames in the buffer in order. It stops at a partial frame, when a handler
// lets the client go, or while a reply is held back, so that requests behind a delayed one wait
// their turn. Called when bytes arrive and again when a held reply has gone.
void TerminalSimulator::serveReceived() {
    QTcpSocket* socket = m_client;
    if (socket == nullptr) {
        return;
    }
    qsizetype offset = 0;
    while (m_client == socket && !m_heldTimer.isActive()) {
        DecodeResult decoded = decodeFrame(QByteArrayView(m_received).sliced(offset));
        if (decoded.status == DecodeStatus::Incomplete) {
            break;
        }
        // Bytes that do not decode and frames of another kind end the connection in the same way.
        // The buffer is left as it is, since the next connection clears it.
        if (decoded.status == DecodeStatus::Bad || decoded.frame.kind != FrameKind::Request) {
            say(QStringLiteral("bad frame: %1")
                    .arg(decoded.status == DecodeStatus::Bad ? QString::fromLatin1(decoded.error)
                                                             : QStringLiteral("not a request")));
            dropConnection("bad frame", DisconnectReason::ProtocolError);
            return;
        }
        offset += decoded.consumed;
        serve(decoded.frame);
    }
    if (m_client == socket) {
        // Served frames are cut off once, after the loop; a partial frame stays at the front for
        // the next bytes to complete.
        m_received.remove(0, offset);
    }
}

// Sends at once when there is no delay, otherwise keeps the reply until the timer fires. One slot
// is enough, because serveReceived takes no further request while the timer runs. The asking
// connection is remembered along with the reply.
void TerminalSimulator::answerAfter(int delayMs, std::function<void()> send) {
    if (delayMs <= 0) {
        send();
        return;
    }
    m_heldFor = m_client;
    m_heldReply = std::move(send);
    m_heldTimer.start(delayMs);
}

void TerminalSimulator::onHeldReply() {
    // Empties the slot before sending, because the requests served at the end of this method may
    // fill it again.
    std::function<void()> send = std::exchange(m_heldReply, nullptr);
    // The reply goes out only on the connection that asked for it, not on one that has since taken
    // its place.
    const bool sameLink = m_heldFor && m_heldFor == m_client;
    m_heldFor.clear();
    if (send && sameLink) {
        send();
        // Asked again because sending may itself end the connection, as the last reply of a
        // stalled download does.
        if (m_client) {
            m_client->flush();
        }
    }
    serveReceived();  // what came in behind the held request
}

void TerminalSimulator::dropHeldReply() {
    // Stopping the timer also lets serveReceived take requests again.
    m_heldTimer.stop();
    m_heldReply = nullptr;
    m_heldFor.clear();
}

void TerminalSimulator::reply(const Frame& request, const QByteArray& payload) {
    if (m_client) {
        // Carries the request's own code and sequence number, by which a client can tell what is
        // being answered.
        m_client->write(encodeFrame({FrameKind::Reply, request.code, request.sequence, payload}));
    }
}

void TerminalSimulator::sendEvent(EventCode code, const QByteArray& payload) {
    if (m_client) {
        // An event answers no request, so its sequence number is 0. It is flushed at once, so it
        // does not wait for the event loop to go on.
        m_client->write(encodeFrame({FrameKind::Event, static_cast<quint16>(code), 0, payload}));
        m_client->flush();
    }
}

ReplyStatus TerminalSimulator::checkTerminal(qint32 terminalNumber) const {
    return terminalNumber == kTerminalNumber ? ReplyStatus::Ok : ReplyStatus::UnknownTerminal;
}

// Sends a request to its handler. While silent, the request is used up and noted on standard
// output but not answered, so the client is left waiting on an open connection.
void TerminalSimulator::serve(const Frame& request) {
    if (m_silent) {
        say(QStringLiteral("ignored op %1").arg(request.code));
        return;
    }
    // An operation that is not listed passes through the switch and is answered with Unsupported;
    // the connection stays open.
    switch (static_cast<Op>(request.code)) {
        case Op::Connect:
            say(QStringLiteral("op connect"));
            reply(request, writeStatusReply(ReplyStatus::Ok));
            return;
        case Op::Disconnect:
            say(QStringLiteral("op disconnect"));
            reply(request, writeStatusReply(ReplyStatus::Ok));
            if (QTcpSocket* socket = m_client.data()) {
                socket->disconnectFromHost();  // after the reply has gone out
            }
            return;
        case Op::LoadLog:
            serveLoad(request);
            return;
        case Op::FetchLog:
            serveFetch(request);
            return;
        case Op::ClearLog:
            serveClear(request);
            return;
        case Op::SetClock:
            serveClock(request);
            return;
        case Op::ReadClock:
            serveReadClock(request);
            return;
        case Op::ArmEvents:
            serveArm(request);
            return;
    }
    say(QStringLiteral("op unknown %1").arg(request.code));
    reply(request, writeStatusReply(ReplyStatus::Unsupported));
}

// Takes a new snapshot of the log and answers with its id and size. The copy lets punches arrive
// during a download without changing what the fetches see.
void TerminalSimulator::serveLoad(const Frame& request) {
    std::optional<TerminalRequest> load = readTerminalRequest(request.payload);
    if (!load) {
        dropConnection("malformed load request", DisconnectReason::ProtocolError);
        return;
    }
    if (ReplyStatus status = checkTerminal(load->terminalNumber); status != ReplyStatus::Ok) {
        say(QStringLiteral("op load %1 refused").arg(load->terminalNumber));
        reply(request, writeLoadReply({status, 0, 0}));
        return;
    }
    m_snapshot = m_log;
    m_snapshotValid = true;
    // A new number for each load, so a fetch or clear that names an earlier snapshot is refused as
    // stale.
    ++m_snapshotId;
    // A stall set by command begins to count at this load; -1 means none is set.
    if (m_stallAfter >= 0) {
        m_stallActive = true;
        m_stallServed = 0;
    }
    // The snapshot is taken when the request comes; a slow terminal only answers late.
    if (m_loadDelayMs > 0) {
        say(QStringLiteral("op load %1 held %2 ms").arg(load->terminalNumber).arg(m_loadDelayMs));
    }
    const LoadReply answer{ReplyStatus::Ok, m_snapshotId, static_cast<qint32>(m_snapshot.size())};
    // Request and answer are captured by value, because the caller's frame is gone when the timer
    // fires. The count is the one taken at the request, even if punches follow during the delay.
    answerAfter(m_loadDelayMs, [this, request, answer, terminal = load->terminalNumber] {
        say(QStringLiteral("op load %1 entries=%2").arg(terminal).arg(answer.entryCount));
        reply(request, writeLoadReply(answer));
    });
}

// Hands out part of the snapshot. The checks run in order, terminal number, snapshot, then range,
// and each later one applies only if those before it passed, so the status names the first thing
// wrong.
void TerminalSimulator::serveFetch(const Frame& request) {
    std::optional<FetchRequest> fetch = readFetchRequest(request.payload);
    if (!fetch) {
        dropConnection("malformed fetch request", DisconnectReason::ProtocolError);
        return;
    }
    FetchReply answer;
    answer.status = checkTerminal(fetch->terminalNumber);
    if (answer.status == ReplyStatus::Ok && (!m_snapshotValid || fetch->snapshotId != m_snapshotId)) {
        answer.status = ReplyStatus::StaleSnapshot;
    }
    // A start equal to the snapshot's size is allowed and gives an empty reply, as for a client
    // that asks once more at the end.
    if (answer.status == ReplyStatus::Ok &&
        (fetch->start < 0 || fetch->start > static_cast<qint32>(m_snapshot.size()) || fetch->maxCount < 1 ||
         fetch->maxCount > kMaxFetchEntries)) {
        answer.status = ReplyStatus::BadArgument;
    }
    if (m_fetchDelayMs > 0) {
        say(QStringLiteral("op fetch %1 start=%2 held %3 ms")
                .arg(fetch->terminalNumber)
                .arg(fetch->start)
                .arg(m_fetchDelayMs));
    }
    if (answer.status != ReplyStatus::Ok) {
        answerAfter(m_fetchDelayMs, [this, request, answer, terminal = fetch->terminalNumber] {
            say(QStringLiteral("op fetch %1 refused").arg(terminal));
            reply(request, writeFetchReply(answer));
        });
        return;
    }
    // What is left from `start` on, at most. With 10 entries, a start of 8 and a maximum of 5, two
    // are wanted; a limit of 1 in m_fetchMax makes it one.
    qint32 wanted = qMin<qint32>(fetch->maxCount, static_cast<qint32>(m_snapshot.size()) - fetch->start);
    if (m_fetchMax > 0) {
        wanted = qMin(wanted, m_fetchMax);
    }
    const bool stalling = m_stallActive;
    if (stalling) {
        // Cuts the reply to what the stall still allows. After "stall-download 3", a client
        // fetching two at a time gets two entries, then one, and then loses the connection.
        wanted = qMin(wanted, m_stallAfter - m_stallServed);
        // Nothing may be handed out any more, as after "stall-download 0": the connection is
        // aborted without a reply. The stall is used up by this, so the next download runs whole.
        if (wanted <= 0) {
            m_stallActive = false;
            m_stallAfter = -1;
            say(QStringLiteral("op fetch %1 start=%2 stalled").arg(fetch->terminalNumber).arg(fetch->start));
            dropConnection("stall-download");
            return;
        }
    }
    answer.snapshotId = m_snapshotId;
    answer.start = fetch->start;
    qsizetype size = kFetchReplyFixedSize;
    for (qint32 i = 0; i < wanted; ++i) {
        const AttendanceLogEntry& entry = m_snapshot[static_cast<size_t>(fetch->start) + static_cast<size_t>(i)];
        size += logEntrySize(entry);
        // Stops before the payload would grow past the protocol's limit. The reply may thus hold
        // fewer entries than asked for, and a client has to go on from the number it really got.
        if (size > static_cast<qsizetype>(kMaxPayloadSize)) {
            break;
        }
        answer.entries.push_back(entry);
    }
    // -1 means that the connection stays open after the reply; otherwise it is the number of
    // entries served before the cut.
    int dropAfter = -1;
    if (stalling) {
        m_stallServed += static_cast<int>(answer.entries.size());
        if (m_stallServed >= m_stallAfter) {
            m_stallActive = false;
            m_stallAfter = -1;
            dropAfter = m_stallServed;
        }
    }
    // The entries are chosen now and only the sending waits, so a delay changes nothing in the
    // answer.
    answerAfter(m_fetchDelayMs, [this, request, answer, dropAfter] { sendFetchReply(request, answer, dropAfter); });
}

void TerminalSimulator::sendFetchReply(const Frame& request, const FetchReply& answer, int dropAfter) {
    say(QStringLiteral("op fetch %1 start=%2 count=%3")
            .arg(kTerminalNumber)
            .arg(answer.start)
            .arg(answer.entries.size()));
    reply(request, writeFetchReply(answer));
    if (dropAfter >= 0 && m_client) {
        say(QStringLiteral("dropped: stall-download after %1 entries").arg(dropAfter));
        QTcpSocket* socket = m_client;
        // Cleared at once, so that further requests on this socket are ignored and its closing
        // prints no second line.
        m_client.clear();
        socket->disconnectFromHost();  // the reply still goes out first
    }
}

// Removes the first `count` entries of the log, provided they are the ones the client could have
// fetched. If a load saw 5 entries and 2 punches followed, clearing 5 keeps those 2.
void TerminalSimulator::serveClear(const Frame& request) {
    std::optional<ClearRequest> clear = readClearRequest(request.payload);
    if (!clear) {
        dropConnection("malformed clear request", DisconnectReason::ProtocolError);
        return;
    }
    ClearReply answer;
    answer.status = checkTerminal(clear->terminalNumber);
    // Raised to 0 so that the iterator arithmetic stays in range; a negative count is still
    // refused below by its original value.
    const auto count = static_cast<std::ptrdiff_t>(qMax(clear->count, 0));
    const auto snapshotSize = static_cast<std::ptrdiff_t>(m_snapshot.size());
    // Both sizes are compared with `count` before the entries are, so the comparison does not run
    // past the end of either list.
    const auto logSize = static_cast<std::ptrdiff_t>(m_log.size());
    // Only entries of the current snapshot go, and only while the log still starts with them.
    if (answer.status == ReplyStatus::Ok &&
        (!m_snapshotValid || clear->snapshotId != m_snapshotId || clear->count < 0 || count > snapshotSize ||
         count > logSize || !std::equal(m_snapshot.begin(), m_snapshot.begin() + count, m_log.begin()))) {
        answer.status = ReplyStatus::StaleSnapshot;
    }
    if (answer.status != ReplyStatus::Ok) {
        say(QStringLiteral("op clear %1 refused").arg(clear->terminalNumber));
        reply(request, writeClearReply(answer));
        return;
    }
    m_log.erase(m_log.begin(), m_log.begin() + count);
    // The snapshot is used up by a clear. The same request sent twice is refused the second time,
    // and so cannot take entries that moved up to the front.
    m_snapshotValid = false;
    m_snapshot.clear();
    // The file is written before the client is told, so the reply is not sent ahead of the attempt
    // to save.
    save();
    answer.removed = static_cast<qint32>(count);
    answer.kept = static_cast<qint32>(m_log.size());
    say(QStringLiteral("op clear %1 removed=%2 kept=%3")
            .arg(clear->terminalNumber)
            .arg(answer.removed)
            .arg(answer.kept));
    reply(request, writeClearReply(answer));
}

// Sets the simulated clock by storing how far it is from the computer's own clock, which is left
// alone. A refused time is printed from its separate numbers, since it may not form a valid date.
void TerminalSimulator::serveClock(const Frame& request) {
    std::optional<ClockRequest> clock = readClockRequest(request.payload);
    if (!clock) {
        dropConnection("malformed clock request", DisconnectReason::ProtocolError);
        return;
    }
    ReplyStatus status = checkTerminal(clock->terminalNumber);
    const CivilTime& asked = clock->time;
    const QDateTime target = asked.toLocalDateTime();
    // The terminal's calendar holds only its own years; its clock never leaves them.
    if (status == ReplyStatus::Ok && (!asked.isTerminalTime() || !target.isValid())) {
        status = ReplyStatus::BadArgument;
    }
    if (status != ReplyStatus::Ok) {
        say(QStringLiteral("op clock %1 refused %2 %3")
                .arg(clock->terminalNumber)
                .arg(asked.plainDateText(), asked.plainTimeText()));
        reply(request, writeStatusReply(status));
        return;
    }
    // Asked for 09:59:30 at 10:00:00, the offset becomes -30. now() adds it, so the simulated
    // clock runs on from the time it was set to.
    m_clockOffsetSeconds = QDateTime::currentDateTime().secsTo(target);
    say(QStringLiteral("op clock %1").arg(stampText(target)));
    reply(request, writeStatusReply(ReplyStatus::Ok));
}

void TerminalSimulator::serveReadClock(const Frame& request) {
    std::optional<TerminalRequest> read = readTerminalRequest(request.payload);
    if (!read) {
        dropConnection("malformed clock read", DisconnectReason::ProtocolError);
        return;
    }
    if (ReplyStatus status = checkTerminal(read->terminalNumber); status != ReplyStatus::Ok) {
        say(QStringLiteral("op read-clock %1 refused").arg(read->terminalNumber));
        // A refusal is sent as a plain status, without a time; only success uses the clock reply.
        reply(request, writeStatusReply(status));
        return;
    }
    // Read once, so the printed line and the reply show the same moment.
    const QDateTime clock = now();
    say(QStringLiteral("op read-clock %1 %2").arg(read->terminalNumber).arg(stampText(clock)));
    reply(request, writeClockReply({ReplyStatus::Ok, CivilTime::fromDateTime(clock)}));
}

void TerminalSimulator::serveArm(const Frame& request) {
    std::optional<ArmRequest> arm = readArmRequest(request.payload);
    if (!arm) {
        dropConnection("malformed arm request", DisconnectReason::ProtocolError);
        return;
    }
    const ReplyStatus status = checkTerminal(arm->terminalNumber);
    // Any flag but 0 arms and 0 disarms. A wrong terminal number leaves the setting as it was.
    if (status == ReplyStatus::Ok) {
        m_armed = arm->flag != 0;
    }
    say(QStringLiteral("op arm %1 %2").arg(arm->terminalNumber).arg(arm->flag));
    reply(request, writeStatusReply(status));
}

QDateTime TerminalSimulator::now() const {
    return QDateTime::currentDateTime().addSecs(m_clockOffsetSeconds);
}

// Records a punch in the log and the file first and sends the event afterwards, so a client that
// hears of it finds it at its next load. The line says "stored" when no armed client was there;
// such a punch reaches a client only by download. The current snapshot does not change.
void TerminalSimulator::punch(const AttendanceLogEntry& entry) {
    m_log.push_back(entry);
    saveAdded(entry);
    const bool send = m_client && m_armed;
    if (send) {
        sendEvent(EventCode::Attendance, writeAttendanceEvent(eventOf(entry)));
    }
    say(QStringLiteral("punch %1 %2").arg(formatLogLine(entry), send ? u"sent" : u"stored"));
}

void TerminalSimulator::punchUnlessTooLong(const AttendanceLogEntry& entry) {
    // The limit is on UTF-8 bytes, not characters: an "é" counts as two.
    if (entry.enrollNumber.toUtf8().size() > kMaxTextBytes) {
        say(QStringLiteral("refused: enroll number longer than %1 bytes").arg(kMaxTextBytes));
    } else {
        punch(entry);
    }
}

void TerminalSimulator::onAutoPunch() {
    const QString enroll = m_options.enrollList[m_nextEnroll];
    // Moves on before the punch is made and wraps at the end: the list 7, 9, 12 gives 7, 9, 12, 7.
    m_nextEnroll = (m_nextEnroll + 1) % static_cast<int>(m_options.enrollList.size());
    const QDateTime t = now();
    punch(makeEntry(enroll, CivilTime::fromDateTime(t)));
}

// Rewrites the whole file, as is needed after loading or clearing. A failure is only reported, and
// the log in memory goes on.
void TerminalSimulator::save() {
    QString error;
    if (!m_options.logFile.isEmpty() && !saveLogFile(m_options.logFile, m_log, error)) {
        complain(error);
    }
}

// Adds just the new line, which keeps a punch cheap however long the log is.
void TerminalSimulator::saveAdded(const AttendanceLogEntry& entry) {
    QString error;
    if (!m_options.logFile.isEmpty() && !appendLogFile(m_options.logFile, entry, error)) {
        complain(error);
    }
}

// Runs one command line and returns false only for quit. The first word chooses the branch, and
// the rest is passed on as written. Where a branch tests its argument in the condition, a missing
// or unfit one falls through to the last branch and is reported as an unknown command; an empty
// line does nothing.
bool TerminalSimulator::runCommand(const QString& line) {
    const QString command = line.section(u' ', 0, 0);
    // For a command without arguments this begins past the end, which gives an empty string.
    const QString rest = line.mid(command.size() + 1);
    bool flag = false;
    if (command == u"punch" && !rest.isEmpty()) {
        // "punch ENROLL" or "punch ENROLL YYYY-MM-DD HH:MM:SS"; the enroll number is taken as written.
        std::optional<AttendanceLogEntry> entry = parseLogLine(rest);
        if (!entry) {
            const QDateTime t = now();
            // Unless the text ends in a stamp that exists, all of it is the enroll number, spaces
            // included, and the punch gets the simulated clock's time.
            entry = makeEntry(rest, CivilTime::fromDateTime(t));
        }
        punchUnlessTooLong(*entry);
    } else if (command == u"punch-raw" && !rest.isEmpty()) {
        // The stamp as written, possible or not: a terminal whose clock has gone wrong.
        if (std::optional<AttendanceLogEntry> entry = parseLogLineAsWritten(rest)) {
            punchUnlessTooLong(*entry);
        } else {
            say(QStringLiteral("unknown command: %1").arg(line));
        }
    } else if (command == u"key" && !rest.isEmpty()) {
        bool ok = false;
        const int code = rest.toInt(&ok);
        if (!ok) {
            say(QStringLiteral("unknown command: %1").arg(line));
        } else if (m_client && m_armed) {
            sendEvent(EventCode::Key, writeKeyEvent(code));
            say(QStringLiteral("key %1 sent").arg(code));
        } else {
            say(QStringLiteral("key %1 not sent").arg(code));
        }
    } else if (command == u"drop") {
        if (m_client) {
            dropConnection("drop");
        } else {
            say(QStringLiteral("no connection"));
        }
    } else if (command == u"refuse" && onOff(rest, flag)) {
        m_refusing = flag;
        if (m_refusing) {
            // Stops new connections only; a client that is already connected stays.
            m_server.close();
        } else {
            listen();
        }
        say(QStringLiteral("refuse %1").arg(rest));
    } else if (command == u"silent" && onOff(rest, flag)) {
        m_silent = flag;
        say(QStringLiteral("silent %1").arg(rest));
    } else if (command == u"garbage") {
        if (m_client) {
            // Written directly, not through encodeFrame, so the client receives bytes that are no
            // frame. It does not need to have armed events.
            m_client->write(QByteArrayLiteral("NOT-A-FRAME-AT-ALL"));
            m_client->flush();
            say(QStringLiteral("garbage sent"));
        } else {
            say(QStringLiteral("no connection"));
        }
    } else if (command == u"stall-download" && !rest.isEmpty()) {
        bool ok = false;
        const int n = rest.toInt(&ok);
        if (ok && n >= 0) {
            m_stallAfter = n;
            // The stall begins with the next load; a download already under way is no longer cut.
            m_stallActive = false;
            say(QStringLiteral("stall-download %1").arg(n));
        } else {
            say(QStringLiteral("unknown command: %1").arg(line));
        }
    } else if (command == u"slow-fetch" && !rest.isEmpty()) {
        // "slow-fetch MS MAX": every fetch answered MS later with at most MAX entries; "slow-fetch off" ends it.
        const QStringList words = rest.split(u' ', Qt::SkipEmptyParts);
        bool delayOk = false;
        bool maxOk = false;
        // Unless there are exactly two words, both numbers become -1 and the range check below
        // refuses them. The single word "off" is tested first.
        const int delay = words.size() == 2 ? words[0].toInt(&delayOk) : -1;
        const int max = words.size() == 2 ? words[1].toInt(&maxOk) : -1;
        if (rest == u"off") {
            m_fetchDelayMs = 0;
            m_fetchMax = 0;
            // Also ends a delay or limit given on the command line, since both share these fields.
            say(QStringLiteral("slow-fetch off"));
        } else if (delayOk && maxOk && delay >= 0 && max >= 1 && max <= kMaxFetchEntries) {
            m_fetchDelayMs = delay;
            m_fetchMax = max;
            say(QStringLiteral("slow-fetch %1 %2").arg(delay).arg(max));
        } else {
            say(QStringLiteral("unknown command: %1").arg(line));
        }
    } else if (command == u"slow-load" && !rest.isEmpty()) {
        // "slow-load MS": every LoadLog answered MS later; "slow-load off" ends it.
        bool ok = false;
        const int delay = rest.toInt(&ok);
        if (rest == u"off") {
            m_loadDelayMs = 0;
            say(QStringLiteral("slow-load off"));
        } else if (ok && delay >= 0) {
            m_loadDelayMs = delay;
            say(QStringLiteral("slow-load %1").arg(delay));
        } else {
            say(QStringLiteral("unknown command: %1").arg(line));
        }
    } else if (command == u"after" && !rest.isEmpty()) {
        // "after MS COMMAND": the command runs MS milliseconds from now, so that a test can make the terminal act
        // while the station is blocked in a call. Not for quit, which ends the program.
        bool ok = false;
        const int delay = rest.section(u' ', 0, 0).toInt(&ok);
        const QString later = rest.section(u' ', 1);
        if (ok && delay >= 0 && !later.isEmpty() && later.section(u' ', 0, 0) != u"quit") {
            // The text is captured by value, and a simulator that is destroyed first cancels the
            // timer. The command comes back through this method, so a nested "after 100 after 200
            // punch 7" punches after about 300 ms, and a nested quit is still refused.
            QTimer::singleShot(delay, Qt::PreciseTimer, this, [this, later] { (void)runCommand(later); });
            say(QStringLiteral("after %1 ms: %2").arg(delay).arg(later));
        } else {
            say(QStringLiteral("unknown command: %1").arg(line));
        }
    } else if (command == u"log") {
        // Prints the log as it stands now, not the snapshot, so punches made since the last load
        // are included.
        for (const AttendanceLogEntry& entry : m_log) {
            say(formatLogLine(entry));
        }
        say(QStringLiteral("end of log"));
    } else if (command == u"echo") {
        say(rest);  // lets a test know that everything before it has been printed
    } else if (command == u"clock") {
        say(QStringLiteral("clock %1").arg(stampText(now())));
    } else if (command == u"quit") {
        if (m_client) {
            // A terminal that shuts down says so; the station then need not wait for a time-out.
            sendEvent(EventCode::Disconnected, writeDisconnectedEvent(DisconnectReason::ShuttingDown));  // flushed
        }
        say(QStringLiteral("bye"));
        // The caller ends the program on this; nothing here closes the connection or the port.
        return false;
    } else if (!line.isEmpty()) {
        say(QStringLiteral("unknown command: %1").arg(line));
    }
    return true;
}

}  // namespace station::sim
