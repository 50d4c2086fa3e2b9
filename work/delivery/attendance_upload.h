#pragma once

#include "server_client.h"
#include "stop_signal.h"
#include "upload_request.h"

#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>

namespace station {

// What one upload run came to. Travels from the worker to the window's thread as a value.
struct UploadRunResult {
    enum class Trouble { None, Server, Store };
    struct HeldBackRow {
        qint64 id = 0;
        HeldBack why = HeldBack::Undecodable;
        bool operator==(const HeldBackRow&) const = default;
    };

    Trouble trouble = Trouble::None;  // what ended the run early, if anything
    Status failure = Status::ok();    // with trouble: why
    bool gotReply = false;            // some request of this run got a reply
    int accepted = 0;                 // replies that accepted a punch
    int refused = 0;                  // replies that did not
    QString refusal;                  // why the first refused punch was refused, in the operator's words
    int refusalStatus = 0;            // the HTTP status of that refusal
    bool serverRefuses = false;       // a status that is no success ended the run: the server refuses every punch
    qint64 pendingLeft = -1;          // rows still pending when the run ended; -1 when not known
    QList<HeldBackRow> heldBack;      // rows this run found it can never send
    bool operator==(const UploadRunResult&) const = default;
};

// One upload run: the stored punches that the server has not accepted yet, one request per punch, each accepted
// row marked (a synced commit) before the next one is sent. Telling the operator is the window's (UploadReports);
// between runs it keeps only the rows the server accepted whose marks did not stick, so that they are never sent
// again while the station runs.
class AttendanceUpload {
public:
    // Rows read from the store at a time: a long backlog never sits in memory whole.
    static constexpr int kPageSize = 256;
    // Tries of one mark, each waiting out the store's own busy time.
    static constexpr int kMarkAttempts = 3;

    // With a stop signal (which must outlive the upload), no row is sent once it is raised; the request in flight
    // still ends and its row is marked when accepted.
    AttendanceUpload(QString stationFolder, ServerClient& client, const StopSignal* stop = nullptr);

    // The rows pending when the run starts go in ID order. A request that gets no reply, a status that is no
    // success, or a store failure ends the run; every row not marked stays pending for a later run.
    UploadRunResult runUpload();

private:
    UploadRunResult sendPending(Store& store);
    Status mark(Store& store, qint64 id);

    QString m_stationFolder;
    ServerClient& m_client;
    const StopSignal* m_stop;
    QSet<qint64> m_unmarked;  // accepted by the server, not yet marked
};

// Why the server did not take a punch: its status when that is no success, and what its reply begins with.
QString refusalCause(const UploadReply& reply);

}  // namespace station

Q_DECLARE_METATYPE(station::UploadRunResult)
