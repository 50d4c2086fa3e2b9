#pragma once

#include "terminal_control.h"
#include "terminal_protocol.h"

#include <QByteArray>

#include "stop_signal.h"

#include <chrono>
#include <optional>
#include <vector>

class QSocketNotifier;

namespace station {

// How long one operation may hold the UI thread when the terminal is silent. A connect includes the name lookup,
// the TCP handshake and the terminal's greeting.
inline constexpr std::chrono::milliseconds kTerminalConnectTimeout{4000};
inline constexpr std::chrono::milliseconds kTerminalCallTimeout{3000};
// A stop that cuts a wait leaves a reply owed. The goodbye waits this long from the cut for it, so that the Disconnect
// follows the protocol, and then for the goodbye's own reply up to kTerminalGoodbyeReplyWait more: together 1.7 s,
// inside the 2 s the link's thread is given to end and so inside the station's 3 s stop. A terminal that was within
// 1.5 s of answering (a held log fetch, a slow load) still hears the goodbye; one that is further off does not,
// since the stop cannot wait for it.
inline constexpr std::chrono::milliseconds kTerminalStopReplyWait{1500};
inline constexpr std::chrono::milliseconds kTerminalGoodbyeReplyWait{200};
// Entries asked for in one fetch: 100,000 entries take some 25 round trips.
inline constexpr qint32 kTerminalFetchChunk = protocol::kMaxFetchEntries;

// The terminal over TCP, speaking our own protocol (docs/terminal-protocol.md). Every wait is a poll() on the
// calling thread with a deadline; between calls a socket notifier picks up what the terminal pushes.
//
// Any fault on an established link (the terminal closing it, a reset, a time-out, a malformed or unexpected frame)
// closes the link and raises disconnectedEvent once; so does a connect that replaces an established link and then
// fails. Later calls then fail at once until connectTerminal succeeds. Every event is emitted as soon as its frame
// is decoded, from inside a call's wait as from the notifier, in the order the frames came.
//
// A raised stop signal cuts a call's wait: the request is abandoned but the link kept, and every later call but
// disconnectTerminal is NoLink (Stopped) at once; disconnectTerminal takes the owed reply (kTerminalStopReplyWait),
// then says goodbye.
class TcpTerminal : public TerminalControl {
    Q_OBJECT

public:
    struct Timeouts {
        std::chrono::milliseconds connect = kTerminalConnectTimeout;
        std::chrono::milliseconds call = kTerminalCallTimeout;
    };

    explicit TcpTerminal(QObject* parent = nullptr);
    // With a stop signal (which must outlive the driver), raising it cuts every wait at once.
    explicit TcpTerminal(Timeouts timeouts, const StopSignal* stop = nullptr, QObject* parent = nullptr);
    ~TcpTerminal() override;

    TerminalStatus connectTerminal(const QString& address, int port) override;
    TerminalStatus disconnectTerminal() override;
    TerminalStatus loadAttendanceLog(int terminalNumber) override;
    int loadedEntryCount() const override;
    EntryRead nextAttendanceEntry(int terminalNumber, AttendanceLogEntry& entry) override;
    TerminalStatus clearAttendanceLog(int terminalNumber) override;
    TerminalStatus setTerminalClock(int terminalNumber, const CivilTime& time) override;
    TerminalStatus readTerminalClock(int terminalNumber, CivilTime& time) override;
    TerminalStatus armEventDelivery(int terminalNumber, int flag) override;

    bool isConnected() const { return m_established; }

private:
    // What the terminal has made readable by the last loadAttendanceLog, and how far the station has read it.
    struct Download {
        quint32 snapshotId = 0;
        qint32 entryCount = 0;
        qint32 fetched = 0;  // entries received from the terminal
        std::vector<AttendanceLogEntry> chunk;
        size_t chunkPosition = 0;
        bool reachedEnd = false;  // every entry was delivered and the end reported
    };

    using Deadline = std::chrono::steady_clock::time_point;

    // A request whose wait a stop cut: its reply is still due, until `until`.
    struct Owed {
        quint32 sequence = 0;
        protocol::Op op = protocol::Op::Connect;
        Deadline until;
    };

    // Sends one request and waits for its reply until the deadline (`bound` is what the operator is told it was).
    // Ok with the reply's payload; otherwise the link was closed (every transport or protocol fault), or there was
    // none.
    TerminalStatus call(protocol::Op op, const QByteArray& payload, Deadline deadline, std::chrono::milliseconds bound,
                        QByteArray& reply);
    // Waits for the reply to `sequence`: Ok with it, NoReply once the deadline passes (the link left to the caller),
    // Stopped when `stopCuts` and the stop signal is raised (the link kept), otherwise the link was closed.
    TerminalStatus awaitReply(quint32 sequence, protocol::Op op, Deadline deadline, bool stopCuts, QByteArray& reply);
    // The goodbye of a stopping station: the owed reply, then Disconnect, each briefly.
    void sayGoodbyeWhileStopping();
    // One request whose reply `read` turns into `reply`: Ok, the terminal's refusal of `what`, or the link closed
    // on a reply the protocol does not allow. Without a deadline, the call bound.
    template <typename Reply, typename Read>
    TerminalStatus request(protocol::Op op, const QByteArray& payload, TerminalOperation what, Read read, Reply& reply,
                           Deadline deadline, std::chrono::milliseconds bound);
    template <typename Reply, typename Read>
    TerminalStatus request(protocol::Op op, const QByteArray& payload, TerminalOperation what, Read read, Reply& reply);
    quint32 nextSequence();
    bool sendAll(const QByteArray& bytes, Deadline deadline);
    // Reads what the socket has; false when the link ended (closed, reset).
    bool receiveAvailable();
    // Takes every whole frame from the receive buffer: events are emitted, a reply to `expected` is returned in
    // `reply`, the owed reply is dropped. False on a frame that must not come (malformed, a reply nobody waits for).
    bool takeFrames(std::optional<quint32> expectedSequence, protocol::Op expectedOp, std::optional<QByteArray>& reply);
    bool takeEvent(const protocol::Frame& frame);
    // The TCP connection, the greeting and the re-arming of a fresh link.
    TerminalStatus establish(const QString& address, int port);

    TerminalStatus openSocket(const QString& address, int port, Deadline deadline);
    void startWatching();
    void onReadable();
    // Ends the link. Raises disconnectedEvent (with `why`) when the link was up for the station and this is not its
    // own doing.
    void closeLink(const char* reason, bool raiseEvent, DisconnectReason why = DisconnectReason::NoGoodbye);

    Timeouts m_timeouts;
    const StopSignal* m_stop = nullptr;
    int m_fd = -1;
    bool m_established = false;  // the greeting went through: from now on a loss is the terminal's, and reported
    QSocketNotifier* m_notifier = nullptr;  // a child of ours; watches the socket between calls
    QByteArray m_received;
    quint32 m_lastSequence = 0;
    std::optional<Download> m_download;
    // The last armEventDelivery asked for, kept to re-arm a fresh link.
    std::optional<protocol::ArmRequest> m_arming;
    std::optional<Owed> m_owed;
};

}  // namespace station
