#pragma once

#include "clock.h"
#include "station_state.h"

#include "status.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace station {

// The state file: how a running station is, as it tells its folder, for those who watch it from outside
// (station-setup status, a monitoring job). The station keeps its live state to itself otherwise; the file is
// what lets a reader tell "no punch arrives" from "no punch was made".
//
// One JSON object, replaced atomically (write, sync, rename, sync the folder) when something changes, at most once
// a second, and at least every kStationStateHeartbeatSeconds, so that a station that hangs or died shows as a file
// that stopped being renewed. Every time carries its offset from UTC ("2026-12-22T07:31:12.000+07:00").
//
//   {"format": 1, "version": "1.0.0", "pid": 4711,
//    "started": T, "writtenAt": T,
//    "terminalLink": {"state": "up" | "down" | "unknown", "since": T | null, "note": "..."},
//    "terminals": [{"address": "10.0.0.5", "name": "Pintu Utara", "link": {...as terminalLink...}}, ...],
//    "serverReach":  {"state": "up" | "down" | "unknown", "since": T | null, "note": "..."},
//    "lastPunchAt": T | null,
//    "lastUpload": {"outcome": "none" | "accepted" | "refused" | "noReply", "cause": "...",
//                   "at": T | null, "since": T | null},
//    "lastAcceptedAt": T | null,
//    "heldBack": {"rows": 0, "why": "..."},
//    "refusedRows": {"count": 0, "rows": [{"enrollNumber": "...", "date": "...", "time": "...", "words": "...",
//                                          "since": T, "refusals": 1}]},
//    "serverService": {"state": "up" | "down" | "unknown", "since": T | null, "note": "...", "refuses": false},
//    "unstored": {"punches": 0, "since": T | null}}
//
// A reader ignores members it does not know, so that a later station may add some; a change of meaning raises
// "format". "terminals" holds each terminal's link, in the settings' order; "terminalLink" is what a reader that
// knows only one terminal judges: the one terminal's link, and with several the worst of them (down while one is,
// since the longest down one went, its note naming it). A file without "terminals", of a station from before
// them, reads as one terminal whose link is "terminalLink". "refusedRows", "serverService" and "unstored" came
// later too: a file without them reads as a station that had nothing to say of them.
inline constexpr char kStationStateFile[] = "station-state.json";
inline constexpr int kStationStateFormat = 1;
// The station rewrites the file at least this often, changed or not.
inline constexpr qint64 kStationStateHeartbeatSeconds = 30;
// A file written longer ago than this belongs to a station that stopped renewing it (four heartbeats missed): it
// died, or its window's thread hangs.
inline constexpr qint64 kStationStateStaleSeconds = 120;
// Changes closer together than this are written together, so that a burst of punches costs one write a second.
inline constexpr qint64 kStationStateMinIntervalMs = 1000;
// What a reader takes at most; a report is a few hundred bytes.
inline constexpr qint64 kMaxStationStateFileBytes = qint64{64} * 1024;
// Notes and causes are cut to this many characters, so that the file stays small whatever a server answers.
inline constexpr qsizetype kMaxStationStateNoteChars = 500;
// Refused rows named at most; their number is given whole.
inline constexpr qsizetype kMaxStationStateRefusedRows = 20;

// One peer's state and since when it holds. `since` is invalid only while the state has been unknown from the
// start; `note` says why (a check's result, "Connect fail"), and may be empty.
struct PeerReport {
    Reach state = Reach::Unknown;
    QDateTime since;
    QString note;
    bool operator==(const PeerReport&) const = default;
};

// One terminal's link, as the settings name the terminal.
struct TerminalReport {
    QString address;
    QString name;
    PeerReport link;
    bool operator==(const TerminalReport&) const = default;
};

enum class UploadOutcome {
    None,      // no upload run has sent a row since the start
    Accepted,  // the last row sent was accepted
    Refused,   // the server answered and did not take it (the cause: its status and the start of its reply)
    NoReply,   // no answer came (the cause: refused connection, time-out, name lookup)
};

struct UploadReport {
    UploadOutcome outcome = UploadOutcome::None;
    QString cause;    // Refused and NoReply only
    QDateTime at;     // the last row sent with this outcome
    QDateTime since;  // the first of the unbroken spell of this outcome, so "refused for 3 h" can be told
    bool operator==(const UploadReport&) const = default;
};

// A punch the server refuses for itself, named as status names it: by who and when, with the server's last words.
struct RefusedRowReport {
    QString enrollNumber;
    QString date;  // as the record wrote it
    QString time;
    QString words;  // the server's last words, as the operator reads them
    QDateTime since;
    qint64 refusals = 0;
    bool operator==(const RefusedRowReport&) const = default;
};

// The station as it is at one moment. A plain value: the station fills it from its state, the reader judges it.
struct StationReport {
    QString version;
    qint64 pid = 0;
    QDateTime started;
    PeerReport terminalLink;          // Up while connected to the terminal; with several, the worst of them
    QList<TerminalReport> terminals;  // each terminal's, in the settings' order
    PeerReport serverReach;           // Up while the server answers
    QDateTime lastPunchAt;            // the last punch captured; invalid while none was since the start
    UploadReport lastUpload;
    QDateTime lastAcceptedAt;  // the last row the server accepted; invalid while none was since the start
    qint64 heldBackRows = 0;   // pending rows the upload never sends (they cannot be sent as they are)
    QString heldBackWhy;
    // The rows the server refuses for themselves (at most kMaxStationStateRefusedRows, the oldest refusals first),
    // and how many there are.
    QList<RefusedRowReport> refusedRows;
    qint64 refusedRowCount = 0;
    // The web service as the station's own connections to it find it (the uploads and the probe): Down, "not
    // answering", since the first that failed; `serviceRefuses`: every connection is refused (a certificate, the
    // TLS handshake), which no wait heals.
    PeerReport serverService;
    bool serviceRefuses = false;
    // Punches the capture could not store, which the terminal still holds, until a back-fill brings them in.
    qint64 unstoredPunches = 0;
    QDateTime unstoredSince;
    QDateTime writtenAt;  // when the file was written; writeStationReport stamps it when left invalid

    bool operator==(const StationReport&) const = default;
};

// The time in ISO 8601 with milliseconds and its offset from UTC ("+07:00", "Z" for UTC); empty for an invalid
// time.
QString isoTimeWithOffset(const QDateTime& time);
// The link a reader of one terminal judges (terminalLink): the one terminal's, or the worst of several.
PeerReport worstTerminalLink(const QList<TerminalReport>& terminals);
// The report's terminals; a report that lists none (a value made by hand) has one, whose link is terminalLink.
QList<TerminalReport> reportedTerminals(const StationReport& report);

// Reads such a time; none unless it is one and carries its offset (a time without one is ambiguous in a country of
// three time zones).
std::optional<QDateTime> readIsoTimeWithOffset(const QString& text);

// The file's content, and back. Decoding refuses (Corrupt, its detail saying what, for the developer) anything but
// an object of a format it knows with every member of the right type; a note longer than the bound is cut on
// encoding.
QByteArray encodeStationReport(const StationReport& report);
StatusOr<StationReport> decodeStationReport(const QByteArray& content);

// Writes the report as the folder's state file (replaceFolderFile: owner-only, never through a link, atomic and
// synced). An invalid writtenAt is stamped with the current time.
Status writeStationReport(const QString& folder, StationReport report);
// The folder's state file; none when there is none. Refuses, naming the file, a link, a file of another owner, one
// beyond kMaxStationStateFileBytes and one that does not decode (Corrupt, with the decoder's detail).
StatusOr<std::optional<StationReport>> readStationReport(const QString& folder);

// True when the report cannot describe the station that runs now: written more than kStationStateStaleSeconds
// before `now` (or stamped more than that after it), or by another process than the one holding the folder's lock
// (holderPid; 0 when unknown, which is not held against it).
bool isStationReportStale(const StationReport& report, const QDateTime& now, qint64 holderPid);

// Keeps a running station's state file current. update() is given the state whenever it may have changed: a
// changed state is written at once unless the last write is less than kStationStateMinIntervalMs ago; then
// tick(), called about every second, writes it when that time has passed, and writes the unchanged state again
// once kStationStateHeartbeatSeconds have passed since the last write. The clock must outlive the publisher.
class StationReportPublisher {
public:
    explicit StationReportPublisher(QString folder, const Clock& clock = Clock::system());

    Status update(const StationReport& report);
    Status tick();

    // Whether a change is waiting for its second to pass.
    bool hasPendingChange() const { return m_pending; }

private:
    Status write(const QDateTime& now);

    QString m_folder;
    const Clock& m_clock;
    StationReport m_current;
    std::optional<StationReport> m_written;  // as last written, writtenAt left out
    QDateTime m_lastWritten;
    bool m_pending = false;
};

}  // namespace station
