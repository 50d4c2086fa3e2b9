#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace station {

// The service log of an unattended station: every line of the activity log and of the monitor log also goes to
// standard output (and so to the journal) as "YYYY-MM-DDTHH:MM:SS <source>: <line>", and so do the lines written
// for its administrator alone (start and stop, the operator's actions with their counts).
QString formatServiceLogLine(const QDateTime& when, const QString& source, const QString& line);

// The priority of a line, as syslog and the journal number them.
enum class LogPriority { Error = 3, Warning = 4, Info = 6 };

// True when the descriptor is the stream that JOURNAL_STREAM names ("device:inode", as systemd sets it for a unit
// whose output goes to the journal). Only then does a line carry its priority as a "<N>" prefix, which the journal
// takes off and keeps as the entry's priority: a variable inherited by a program whose output was sent elsewhere
// (a pipe, a file) does not put prefixes into that file.
bool isJournalStream(const QByteArray& journalStream, int fd);

// One line as it is written: its priority first when `journal`, then formatServiceLogLine, then a newline.
QByteArray serviceLogRecord(LogPriority priority, bool journal, const QDateTime& when, const QString& source,
                            const QString& line);

// Writes one line to standard output, stamped with the local time, with its priority under the journal. Never
// waits for the reader: see LineWriter.
void serviceLogLine(LogPriority priority, const QString& source, const QString& line);

// The words of the line that says how many lines a stalled reader missed. The station's are the work's; without
// any, the line is a developer's.
using DroppedLinesNote = std::function<QString(qint64 dropped)>;
// The words for the process's own writers (standard output and standard error); given before the first line.
void setDroppedLinesNote(DroppedLinesNote note);

// Sends Qt's messages (the developer log on standard error) through a LineWriter as well, so that a stalled reader
// of standard error cannot hold any thread either. Fatal messages are still written at once.
void installNonBlockingMessageHandler();

// Waits up to the bound until what the service log and the developer log have been given so far is written; for
// the end of the program. False when a reader still stalls.
bool flushServiceLog(std::chrono::milliseconds bound);

// Lines for a file descriptor, written by a thread of its own, so that whoever logs never waits on the reader (a
// paused terminal, a wedged pipe). When the reader stalls, lines queue up to a bound and are then dropped; once it
// reads again, one line in the stream, where they were dropped, says how many. From the first line that does not
// fit, lines are dropped until the reader has taken everything queued before it, so one stall costs one such line.
class LineWriter {
public:
    static constexpr qsizetype kDefaultQueueBytes = qsizetype{256} * 1024;

    // The descriptor must stay open while the writer lives; it is not closed here. `source` names the writer in
    // its own line about dropped lines, a warning in the note's words, which carries its priority when `journal`.
    explicit LineWriter(int fd, QString source, qsizetype maxQueuedBytes = kDefaultQueueBytes, bool journal = false,
                        DroppedLinesNote note = {});
    // Waits a moment for the queue to empty; a thread still stuck on a stalled reader is left to the process's end.
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // One line, its newline included. Takes a short lock, never waits on the descriptor.
    void write(QByteArray line);
    // Waits up to the bound until everything queued before this call is written.
    bool flush(std::chrono::milliseconds bound);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

}  // namespace station
