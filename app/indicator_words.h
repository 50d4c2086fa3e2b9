#pragma once

#include "attendance_upload.h"
#include "connection_supervisor.h"
#include "settings.h"
#include "station_state.h"
#include "station_state_file.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace station {

// The words the indicator boxes show for the station's state: "tersambung" for a peer that answers, "ERROR"
// before the first check and for a terminal that does not answer, "ping ERROR" for a terminal whose name does not
// resolve (or whose check at start-up failed either way), "error" for a server that fails either way.
QString terminalReachabilityWord(const PeerState& terminal);  // Text6 of one terminal
QString serverReachabilityWord(const PeerState& server);      // Text11
// Text6 of the station: its one terminal's word; with several, "tersambung" only while every one answers, else the
// word of the first that does not (one that failed its check before one not checked yet).
QString terminalsReachabilityWord(const StationState& state);
// A line of Text6's tooltip with several terminals: the terminal, its word, since when, and its link when it
// answers and is not linked ("Mesin FP Pintu Utara (10.0.0.5): tersambung sejak 2026-12-22 07:31:12").
QString terminalStateLine(const TerminalSetting& terminal, const TerminalState& state);
// "TERSAMBUNG" or "ERROR".
QString linkStateWord(bool linkUp);  // Text2

// True exactly when the text, without leading and trailing spaces and upper-cased, is "TERSAMBUNG".
bool isConnectedWord(const QString& text);

// For the server indicator's tooltip: how many punches are not yet sent (pending < 0: not known), what the last
// upload came to and when, a server not answering the station's own look, the punches it refuses for themselves
// and those the station could not store.
QString uploadNote(const StationReport& report, qint64 pending);

// One terminal as the status line tells it.
struct TerminalFacts {
    QString name;     // how the operator knows it, for a station with several; empty for one
    PeerState reach;  // as its box shows it
    bool linkUp = false;
    QDateTime linkSince;  // when the link took that state
    LinkTrouble trouble;
};

// The uploads as the status line tells them.
struct UploadFacts {
    enum class Trouble {
        None,
        NoReply,          // the server did not answer the last request
        PasswordRefused,  // 401: the station's user name or password
        Refused,          // the server answered and did not take the punches
        Certificate,      // HTTPS the station cannot trust
        Store,            // the station's database cannot be used for the uploads
        NoCredentials,    // the station has no credentials it can use
        NoAddress,        // node1.txt gives no server address the station can use: nothing is sent
    };
    qint64 pending = -1;     // punches not yet at the server; -1 while not known
    QDateTime lastAccepted;  // invalid while none was since the start
    Trouble trouble = Trouble::None;
    int refusalStatus = 0;  // with Refused: the HTTP status
    QDateTime troubleSince;
    bool operator==(const UploadFacts&) const = default;
};

// The one reading of what the uploads hand back: the facts after a run, from the facts before it, the run's result
// and the state file's report (the last accepted upload). A run that neither sent nor failed (nothing was pending)
// changes only the counts.
UploadFacts readUploads(UploadFacts before, const UploadRunResult& run, const StationReport& report,
                        const QDateTime& now);

// Everything the status line says, as a value.
struct StatusFacts {
    QList<TerminalFacts> terminals;
    PeerState server;  // as its box shows it
    UploadFacts uploads;
    QDateTime now;
};

// How much the status line asks of whoever reads it; its colour says the same again.
enum class StatusLevel {
    Fine,     // punches arrive
    Waiting,  // something is late, and the station sees to it by itself
    ActNow,   // a person must act: the line says what to do
};

struct StatusLine {
    QString facts;  // the terminal link and the uploads, in a line ("Mesin FP tersambung · ...")
    QString todo;   // what to do, when a person must act; empty otherwise
    StatusLevel level = StatusLevel::Fine;
    bool operator==(const StatusLine&) const = default;
};

// The status line of the main window: what the station's state and the uploads' come to, in the operator's words.
StatusLine statusLine(const StatusFacts& facts);

// For the terminal indicator's tooltip: the link's state, and why it failed or how the terminal last ended it.
QString linkNote(const TerminalFacts& terminal);

}  // namespace station
