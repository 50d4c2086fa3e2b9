#pragma once

#include "terminal_control.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>

#include <deque>

namespace station {

class TerminalLink;

// What one read of the terminal's stored log came to.
struct LogReadResult {
    int readId = 0;
    TerminalStatus status = TerminalStatus::ok();  // why it broke off; Ok when it reached the end or was cancelled
    bool reachedEnd = false;                       // the terminal reported the end, after the last entry was handed out
    bool cancelled = false;                        // cut at a round trip because it was asked to stop
    int entriesRead = 0;
};

// One round trip's worth of a read: its entries in the terminal's order, and how far the read has come.
struct LogChunk {
    QList<AttendanceLogEntry> entries;
    int readSoFar = 0;
    int total = -1;  // the snapshot's size, -1 when the terminal did not say
};

// One read of the terminal's stored log, for the one that asked for it alone (TerminalLink::newLogRead): its
// chunks, then its end. The reader takes each chunk; until it has, the chunk counts as waiting, and the read asks
// the terminal for more only while fewer than TerminalLink::Bounds::chunksAhead wait. Each chunk is offered
// (chunkReady) from an event of low priority: the terminals' events handed back after it, of this terminal or of
// another, go ahead of it, so that a live punch waits for the chunk being stored at most, not for those waiting.
// Once the link stops every chunk waiting is offered at once, since the event loop may not run again.
//
// The reader owns it and lets it go with deleteLater() once it has finished; one let go earlier is cancelled. It is
// used on the link's owner's thread only.
class LogRead : public QObject {
    Q_OBJECT

public:
    ~LogRead() override;

    int id() const { return m_id; }
    // Takes a fresh snapshot of the log and reads it. Once; a read started while the link stops reads nothing and
    // never finishes.
    void start();
    // Ends the read at its next round trip, as cancelled; the chunks it handed back stay to be taken.
    void cancel();

    bool hasChunk() const { return !m_chunks.empty(); }
    // The oldest chunk not yet taken; only when hasChunk(). Taking it makes room for the next.
    LogChunk takeChunk();

    // The read has ended and every chunk of it was taken.
    bool isFinished() const { return m_finished; }
    const LogReadResult& result() const { return m_result; }

signals:
    // A chunk waits to be taken: once for each chunk handed back, while it waits.
    void chunkReady();
    // Once, after the last chunk was taken; nothing follows.
    void finished(const station::LogReadResult& result);

protected:
    bool event(QEvent* event) override;

private:
    friend class TerminalLink;
    LogRead(TerminalLink& link, int id);

    // The link has stopped and handed over what it had: every chunk waiting is offered now.
    void offerWaiting();

    // From the link, as the worker hands them back.
    void handChunk(LogChunk chunk);
    void handEnd(const LogReadResult& result);
    void finish();

    QPointer<TerminalLink> m_link;
    int m_id;
    bool m_cancelAsked = false;
    std::deque<LogChunk> m_chunks;
    LogReadResult m_result;
    bool m_started = false;
    bool m_ended = false;  // the end has come, perhaps ahead of chunks not yet taken
    bool m_finished = false;
};

}  // namespace station

Q_DECLARE_METATYPE(station::LogReadResult)
