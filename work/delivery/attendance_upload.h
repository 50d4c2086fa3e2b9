#pragma once

#include "clock.h"
#include "delivery_policy.h"
#include "server_client.h"
#include "stop_signal.h"
#include "upload_request.h"

#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>

#include <optional>

namespace station {

// What one upload run came to. Travels from the worker to the window's thread as a value.
struct UploadRunResult {
    enum class Trouble { None, Server, Store };
    struct HeldBackRow {
        qint64 id = 0;
        HeldBack why = HeldBack::Undecodable;
        // What the record names, when it could be read (an impossible date): the words name the punch by these.
        QString enrollNumber = {};
        QString dateText = {};
        QString timeText = {};
        bool operator==(const HeldBackRow&) const = default;
    };

    Trouble trouble = Trouble::None;  // what ended the run early, if anything
    Status failure = Status::ok();    // with trouble: why
    bool gotReply = false;            // some request of this run got a reply
    int accepted = 0;                 // replies that accepted a punch, each marked and synced
    int refused = 0;                  // replies that did not
    QString refusal;                  // why the first refused punch was refused, in the operator's words
    int refusalStatus = 0;            // the HTTP status of that refusal
    bool serverRefuses = false;       // the server refuses every punch: an answer of that class ended the run
    qint64 pendingLeft = -1;          // rows still pending when the run ended; -1 when not known
    QList<HeldBackRow> heldBack;      // rows this run found it can never send

    DeliveryPolicy::RunKind kind = DeliveryPolicy::RunKind::Walk;
    std::optional<Delivery> ended;  // the class of the answer that ended the run (Accepted: it went through)
    int lostReplies = 0;            // requests given up because their connection was lost, the run going on
    // The rows the server refuses for themselves (the oldest first, at most kListedRefusedRows) and their number.
    QList<DeliveryPolicy::RefusedRow> refusedRows;
    int refusedRowCount = 0;
    DeliveryPolicy::ServiceView service;
    Clock::Monotonic retryAt;                 // the next run waits until then
    std::optional<Clock::Monotonic> probeAt;  // the next probe, when one is wanted

    bool operator==(const UploadRunResult&) const = default;
};

// A probe's outcome, as the window's side needs it.
struct UploadProbeResult {
    bool restart = false;  // the server is back: a run now
    DeliveryPolicy::ServiceView service;
    Clock::Monotonic retryAt;
    std::optional<Clock::Monotonic> probeAt;
    bool operator==(const UploadProbeResult&) const = default;
};

// One upload run: the stored punches that the server has not accepted yet, one request per punch, each accepted
// row marked (committed at once, and synced beside the next request: LogSyncer) before the run counts it. Which rows
// go, and when the next run may, is the delivery policy's (DeliveryPolicy). Telling the operator is the window's
// (UploadReports); between runs it keeps, besides the policy, only the rows the server accepted whose marks did
// not stick, so that they are never sent again while the station runs.
class AttendanceUpload {
public:
    // Rows read from the store at a time: a long backlog never sits in memory whole.
    static constexpr int kPageSize = 256;
    // Tries of one mark, each waiting out the store's own busy time.
    static constexpr int kMarkAttempts = 3;
    // Marks committed and not yet synced at most, before the next request waits for a sync. A power cut undoes at
    // most these, and the server then gets them once more.
    static constexpr int kMarksAheadOfSync = 16;
    // Refused rows a result names; their number is given whole.
    static constexpr int kListedRefusedRows = 20;

    // With a stop signal (which must outlive the upload), no row is sent once it is raised; the request in flight
    // still ends and its row is marked when accepted. The clock (which must outlive the upload) times the policy.
    AttendanceUpload(QString stationFolder, ServerClient& client, const StopSignal* stop = nullptr,
                     const Clock& clock = Clock::system(), DeliveryPolicy::Random random = {});

    // One run of that kind over the rows pending when it starts. Any row refused for itself is passed; an answer
    // that refuses every punch or brings no reply, or a store failure, ends the run; every row not marked stays
    // pending for a later run. The kept connection is closed at its end.
    UploadRunResult runUpload(DeliveryPolicy::RunKind kind = DeliveryPolicy::RunKind::Walk);
    // A probe of the server, no request sent.
    UploadProbeResult probe();

    DeliveryPolicy& policy() { return m_policy; }
    const DeliveryPolicy& policy() const { return m_policy; }

private:
    UploadRunResult sendPending(Store& store, DeliveryPolicy::RunKind kind);
    Status mark(Store& store, qint64 id);

    QString m_stationFolder;
    ServerClient& m_client;
    const StopSignal* m_stop;
    DeliveryPolicy m_policy;
    QSet<qint64> m_unmarked;  // accepted by the server, not yet marked
};

// Why the server did not take a punch: its status when that is no success, and what its reply begins with.
QString refusalCause(const UploadReply& reply);

}  // namespace station

Q_DECLARE_METATYPE(station::UploadRunResult)
Q_DECLARE_METATYPE(station::UploadProbeResult)
