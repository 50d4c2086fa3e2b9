#pragma once

#include "terminal_protocol.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

class QTcpSocket;

namespace station::sim {

// The other side of our terminal protocol: a fingerprint terminal with a stored log, a clock and events, plus
// fault switches for tests. One connection at a time; a new one replaces the old. Prints one line per operation
// it serves and per command it runs, so that tests and demos can follow it.
class TerminalSimulator : public QObject {
    Q_OBJECT

public:
    struct Options {
        QHostAddress address = QHostAddress::LocalHost;
        quint16 port = kTerminalPort;
        QString logFile;         // empty: the log lives in memory only
        double punchEvery = 0;   // seconds; 0 for none
        QStringList enrollList;  // who the automatic punches are from, in turn
        // Where in the list and how late in its period the automatic punches begin: an office's doors are not
        // punched by the same employee at the same second.
        int firstEnroll = 0;
        double punchOffset = 0;  // seconds
        int fetchDelayMs = 0;    // each fetch is answered this much later; 0 at once
        int fetchMax = 0;        // at most this many entries per fetch reply; 0 as many as asked for and fit
        QString linePrefix;      // put before every line it prints: which terminal of several says it
    };

    explicit TerminalSimulator(Options options, QObject* parent = nullptr);
    ~TerminalSimulator() override;

    // Loads the log and starts listening; false with a message on standard error.
    bool start();
    // One command line from standard input. Returns false for "quit".
    bool runCommand(const QString& line);
    QHostAddress address() const { return m_options.address; }

private:
    void listen();
    void onNewConnection();
    void onReadyRead();
    // Serves the requests received so far, in order, until one of them holds its reply back.
    void serveReceived();
    void onHeldReply();
    // Sends at once, or `delayMs` later (later requests waiting behind it).
    void answerAfter(int delayMs, std::function<void()> send);
    void dropHeldReply();
    void onAutoPunch();
    // Closes the link at once; with a reason, the terminal says goodbye first.
    void dropConnection(const char* why, std::optional<DisconnectReason> goodbye = std::nullopt);
    void say(const QString& line) const;
    void complain(const QString& line) const;

    void serve(const protocol::Frame& request);
    void reply(const protocol::Frame& request, const QByteArray& payload);
    void sendEvent(protocol::EventCode code, const QByteArray& payload);
    protocol::ReplyStatus checkTerminal(qint32 terminalNumber) const;

    void serveLoad(const protocol::Frame& request);
    void serveFetch(const protocol::Frame& request);
    // dropAfter: the stall switch's count of entries served, after which the link goes; -1 to keep it.
    void sendFetchReply(const protocol::Frame& request, const protocol::FetchReply& answer, int dropAfter);
    void serveClear(const protocol::Frame& request);
    void serveClock(const protocol::Frame& request);
    void serveReadClock(const protocol::Frame& request);
    void serveArm(const protocol::Frame& request);

    void punch(const AttendanceLogEntry& entry);
    void punchUnlessTooLong(const AttendanceLogEntry& entry);
    // The whole log to the file, or the one entry added at its end.
    void save();
    void saveAdded(const AttendanceLogEntry& entry);
    QDateTime now() const;

    Options m_options;
    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
    QByteArray m_received;
    QTimer m_autoPunch;
    int m_nextEnroll = 0;

    std::vector<AttendanceLogEntry> m_log;
    qint64 m_clockOffsetSeconds = 0;

    // Per connection: a fresh link starts unarmed and without a snapshot.
    bool m_armed = false;
    std::vector<AttendanceLogEntry> m_snapshot;
    quint32 m_snapshotId = 0;
    bool m_snapshotValid = false;

    // Fault switches.
    bool m_refusing = false;
    bool m_silent = false;
    int m_stallAfter = -1;  // entries to serve of the next download before dropping; -1 for none
    int m_stallServed = 0;
    bool m_stallActive = false;  // the download the switch applies to has begun
    int m_fetchDelayMs = 0;
    int m_fetchMax = 0;
    int m_loadDelayMs = 0;

    // A fetch reply held back by the delay, for the connection it belongs to. While it is held, later requests
    // wait behind it, as they would on a terminal that serves one request at a time; events still go out.
    QTimer m_heldTimer;
    QPointer<QTcpSocket> m_heldFor;
    std::function<void()> m_heldReply;
};

}  // namespace station::sim
