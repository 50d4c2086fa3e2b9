#pragma once

#include "clock.h"
#include "punch.h"
#include "server_client.h"
#include "status.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace station {

// What one answer to an upload means, for its row and for the server.
enum class Delivery {
    Accepted,    // the server took the punch
    RefusedRow,  // the server refused this punch: a success that is no acceptance, a 4xx about the request itself
    RefusedAll,  // the server refuses every punch until someone acts: the credentials (401, 403, 407), its load
                 // (429), its own trouble (5xx), a redirect, a certificate or the TLS handshake, an address or an
                 // authority file the station cannot use
    NoReply,     // no answer: no connection, a time-out, a reset, a reply cut off or beyond its bound
    Stopped,     // the station stops: the answer says nothing of the server
};

// The class of one answer: a reply, or the failure of its request. A reply cut off or beyond its bound whose
// status line came is judged by that status when the status refuses every punch (a 500 with a huge page is the
// server's trouble, not a lost reply).
Delivery classifyAnswer(const StatusOr<UploadReply>& answer);
// Whether a request that got no reply may still have reached the server, so that it could have taken the punch.
bool mayHaveArrived(const Status& failure);

// Who decides when and what the upload sends: the one owner of the delivery's state, kept in memory (after a
// restart every row is tried again).
//
// - Rows: a walk (Timer4's run) starts after the last row the run before it tried and wraps around, so that a run
//   that ends early never starves the rows behind its end. A row refused for itself waits its own back-off
//   (doubling from kRowFirstStep up to kRowMaxStep) and is never given up; one whose reply was lost (the server may
//   have it) waits kRowFirstStep. A fresh run (a stored punch) takes only the rows never sent since the start.
// - The server: a run ends at the first answer that refuses every punch or brings no reply, and so does the same row
//   refusal kSameRefusalsForAll rows in a row (that is the server speaking: a maintenance page). After such runs the
//   next waits (kServiceFirstStep, doubling up to kServiceMaxStep, each drawn within ±kJitter so that a fleet does
//   not come back in step).
// - The probe (a connection, no request): while the last outcome was no reply, every kProbeFast for the first
//   kProbeFastFor, then each wait doubled up to kProbeSlowest. A probe that takes a connection after the server
//   took none restarts the uploads at once. While nothing is pending, the server is probed every kIdleProbe, so that
//   a service that died is known without a punch.
//
// Times come from the clock; randomness (for the jitter) from the given source. Used on one thread.
class DeliveryPolicy {
public:
    using Monotonic = Clock::Monotonic;
    // Uniform in [0, 1).
    using Random = std::function<double()>;

    static constexpr std::chrono::seconds kRowFirstStep{15};
    static constexpr std::chrono::minutes kRowMaxStep{15};
    // A row due this soon goes with the run at hand, so that a tick's slack never costs it a whole tick.
    static constexpr std::chrono::seconds kDueSlack{2};
    static constexpr std::chrono::seconds kServiceFirstStep{15};
    // With the jitter, a server that answers again is tried within a minute.
    static constexpr std::chrono::seconds kServiceMaxStep{50};
    static constexpr double kJitter = 0.2;
    static constexpr int kSameRefusalsForAll = 3;
    static constexpr std::chrono::seconds kProbeFast{2};
    static constexpr std::chrono::minutes kProbeFastFor{1};
    static constexpr std::chrono::seconds kProbeSlowest{30};
    static constexpr std::chrono::minutes kIdleProbe{1};

    enum class RunKind {
        Walk,   // every row that is due, from the cursor on
        Fresh,  // the rows never sent since the start
    };

    // A row refused for itself, as status names it.
    struct RefusedRow {
        qint64 id = 0;
        QString enrollNumber;
        QString dateText;
        QString timeText;
        UploadReply lastReply;  // the server's last words
        QDateTime since;        // its first refusal in this spell
        int refusals = 0;
        bool operator==(const RefusedRow&) const = default;
    };

    // How the server has been found, for the reports.
    struct ServiceView {
        enum class State { Unknown, Answering, Refusing, NotAnswering };
        State state = State::Unknown;
        QDateTime since;                // Refusing, NotAnswering: the first failure of the spell
        Status failure = Status::ok();  // NotAnswering, Refusing by a failed request: why
        UploadReply reply;              // Refusing by a reply: the reply
        bool operator==(const ServiceView&) const = default;
    };

    explicit DeliveryPolicy(const Clock& clock = Clock::system(), Random random = {});

    // -- Runs

    // When the next run may start (the service back-off); a time already past when it may start now.
    Monotonic retryAt() const { return m_retryAt; }
    bool mayRun() const { return m_clock.monotonicNow() >= m_retryAt; }
    // The row a walk starts after; 0 before any walk.
    qint64 cursor() const { return m_cursor; }
    // Whether the row goes with a run of that kind now.
    bool takes(RunKind kind, qint64 id) const;

    // One row's answer, as classifyAnswer has it; the punch names the row in status. Gives what the answer counts
    // as: RefusedAll for the last of kSameRefusalsForAll equal row refusals in a row (whose rows then wait no back-off
    // of their own), else the class given. The row tried moves the cursor, whatever the run.
    Delivery answered(RunKind kind, qint64 id, const RecordedPunch& punch, const StatusOr<UploadReply>& answer);
    // The run has ended: the class of the answer that ended it (Accepted when it went through), none when it sent
    // nothing; and whether it left nothing pending. Sets the service back-off and the probe's schedule.
    void runEnded(std::optional<Delivery> ended, bool nothingPending);

    // -- The probe

    // When the next probe is due; none while no probe is wanted.
    std::optional<Monotonic> probeAt() const;
    // A probe's outcome; true when the uploads should start again now (the retry time is then now).
    bool probed(const Status& result);
    // The station took new credentials or settings: whatever the server refused is to be tried again at once.
    void restartNow();

    // -- What the reports show

    ServiceView service() const { return m_service; }
    // The rows refused for themselves, oldest refusal first, at most `limit`; and how many there are in all.
    QList<RefusedRow> refusedRows(int limit) const;
    int refusedRowCount() const;
    // Rows whose own back-off holds them now (refused, or their reply lost).
    int rowsWaiting() const;

private:
    struct RowState {
        RefusedRow refused;   // its texts, and what the last refusal said when it was one
        int failures = 0;     // refusals since its last acceptance
        Monotonic notBefore;  // its own back-off
        bool refusedRow = false;
        bool sent = false;
    };

    std::chrono::milliseconds jittered(std::chrono::milliseconds step);
    void failService(Delivery cls, const StatusOr<UploadReply>& answer);
    void answering();

    const Clock& m_clock;
    Random m_random;
    QHash<qint64, RowState> m_rows;  // every row sent and not accepted since the start
    qint64 m_cursor = 0;
    // The row refusals in a row that were alike, most recent last, each with its row's state before it.
    QList<std::pair<qint64, std::optional<RowState>>> m_streak;
    UploadReply m_streakReply;
    int m_failedRuns = 0;
    Monotonic m_retryAt;
    Delivery m_last = Delivery::Accepted;  // the service's last outcome
    ServiceView m_service;
    // Probe state.
    bool m_unreachable = false;  // a connection failed since the last outcome of no reply
    Monotonic m_noReplySince;
    std::chrono::milliseconds m_probeWait{kProbeFast};
    Monotonic m_lastProbe;
    bool m_idle = false;  // the last run found nothing pending
    Monotonic m_lastContact;
};

}  // namespace station
