#include "delivery_policy.h"

#include "http_transport.h"

#include <QRandomGenerator>

#include <algorithm>

namespace station {
namespace {

using std::chrono::milliseconds;

Delivery classOfStatus(int status) {
    if (status >= 200 && status <= 299) {
        return Delivery::RefusedRow;  // a success that did not accept the punch
    }
    switch (status) {
        case 401:  // the credentials
        case 403:
        case 407:  // a proxy's credentials
        case 429:  // the server's load
            return Delivery::RefusedAll;
        case 408:  // the server gave up waiting for the request: nothing was judged
            return Delivery::NoReply;
        default:
            break;
    }
    if (status >= 400 && status <= 499) {
        return Delivery::RefusedRow;
    }
    // A redirect (a portal's or a proxy's page), the server's own trouble, or no status an HTTP server gives.
    return Delivery::RefusedAll;
}

// The doubling step of the n-th failure in a row (n >= 1), up to the bound.
milliseconds doubling(int n, milliseconds first, milliseconds bound) {
    milliseconds step = first;
    for (int i = 1; i < n && step < bound; ++i) {
        step *= 2;
    }
    return std::min(step, bound);
}

bool sameRefusal(const UploadReply& a, const UploadReply& b) {
    return a.httpStatus == b.httpStatus && a.replyStart == b.replyStart;
}

}  // namespace

Delivery classifyAnswer(const StatusOr<UploadReply>& answer) {
    if (answer) {
        return answer->accepted ? Delivery::Accepted : classOfStatus(answer->httpStatus);
    }
    const Status& failure = answer.status();
    switch (failure.kind()) {
        case Status::Kind::Stopped:
            return Delivery::Stopped;
        case Status::Kind::NoReply:
        case Status::Kind::NotFound:  // the server's name, for now
        case Status::Kind::Busy:      // lookups still waiting
            if ((failure.is(HttpCause::ReplyTooLarge) || failure.is(HttpCause::ConnectionCut)) && failure.code() != 0 &&
                classOfStatus(failure.code()) == Delivery::RefusedAll) {
                return Delivery::RefusedAll;
            }
            return Delivery::NoReply;
        default:
            // A certificate, the TLS handshake, an address or authority file that cannot be used: no request of
            // the station gets through until someone acts.
            return Delivery::RefusedAll;
    }
}

bool mayHaveArrived(const Status& failure) {
    if (failure.isOk()) {
        return true;
    }
    if (const std::optional<HttpCause> cause = failure.cause<HttpCause>()) {
        switch (*cause) {
            case HttpCause::TimedOut:
            case HttpCause::ConnectionCut:
            case HttpCause::ReplyTooLarge:
            case HttpCause::NotHttp:
            case HttpCause::LostOnReturn:
            case HttpCause::Stopped:
            case HttpCause::Other:
                return true;
            default:
                return false;
        }
    }
    // A failure of no transport (a test's): counted as lost, which only costs a wait.
    return failure.isNoReply();
}

DeliveryPolicy::DeliveryPolicy(const Clock& clock, Random random) : m_clock(clock), m_random(std::move(random)) {
    if (!m_random) {
        m_random = [] { return QRandomGenerator::global()->generateDouble(); };
    }
}

bool DeliveryPolicy::takes(RunKind kind, qint64 id) const {
    const auto row = m_rows.constFind(id);
    if (row == m_rows.constEnd()) {
        return true;
    }
    if (kind == RunKind::Fresh) {
        return false;
    }
    return m_clock.monotonicNow() + kDueSlack >= row->notBefore;
}

Delivery DeliveryPolicy::answered(RunKind kind, qint64 id, const RecordedPunch& punch,
                                  const StatusOr<UploadReply>& answer) {
    const Delivery cls = classifyAnswer(answer);
    if (cls == Delivery::Stopped) {
        return cls;
    }
    const Monotonic now = m_clock.monotonicNow();
    (void)kind;
    m_cursor = id;  // the next walk starts after it
    if (answer) {
        m_lastContact = now;
    }
    // A row refused again and again is tried less often: its own back-off, doubled at each refusal.
    auto backOff = [&](RowState& row) {
        row.refused.id = id;
        row.refused.enrollNumber = punch.punch.enrollNumber;
        row.refused.dateText = punch.dateText;
        row.refused.timeText = punch.timeText;
        row.sent = true;
        ++row.failures;
        row.notBefore = now + doubling(row.failures, kRowFirstStep, kRowMaxStep);
    };
    switch (cls) {
        case Delivery::Accepted:
            m_rows.remove(id);
            m_streak.clear();
            answering();
            break;
        case Delivery::RefusedRow: {
            const UploadReply& reply = *answer;
            if (m_streak.isEmpty() || !sameRefusal(m_streakReply, reply)) {
                m_streak.clear();
                m_streakReply = reply;
            }
            if (m_streak.size() + 1 >= kSameRefusalsForAll) {
                // Not the rows: the server says the same to every one. They wait for the server, not for
                // themselves.
                for (const auto& [row, before] : m_streak) {
                    if (before) {
                        m_rows.insert(row, *before);
                    } else {
                        m_rows.remove(row);
                    }
                }
                m_streak.clear();
                failService(Delivery::RefusedAll, answer);
                return Delivery::RefusedAll;
            }
            const auto existing = m_rows.constFind(id);
            m_streak.append({id, existing == m_rows.constEnd() ? std::nullopt : std::optional<RowState>(*existing)});
            RowState& row = m_rows[id];
            backOff(row);
            if (!row.refusedRow) {
                row.refusedRow = true;
                row.refused.since = m_clock.now();
                row.refused.refusals = 0;
            }
            ++row.refused.refusals;
            row.refused.lastReply = reply;
            answering();
            break;
        }
        case Delivery::RefusedAll:
            m_streak.clear();
            failService(cls, answer);
            break;
        case Delivery::NoReply:
            m_streak.clear();
            if (mayHaveArrived(answer.status())) {
                // The server may have the punch: it waits a step before it goes again, so that the rows behind it
                // go first.
                RowState& row = m_rows[id];
                row.refused.id = id;
                row.refused.enrollNumber = punch.punch.enrollNumber;
                row.refused.dateText = punch.dateText;
                row.refused.timeText = punch.timeText;
                row.sent = true;
                row.notBefore = std::max(row.notBefore, now + kRowFirstStep);
            }
            // The server takes connections again, after none: this one connection was lost, not the server.
            if (!answer.status().is(HttpCause::LostOnReturn)) {
                failService(cls, answer);
            }
            if (!mayHaveArrived(answer.status())) {
                m_unreachable = true;  // no connection: the first one it takes again is its return
            }
            break;
        case Delivery::Stopped:
            break;
    }
    return cls;
}

void DeliveryPolicy::runEnded(std::optional<Delivery> ended, bool nothingPending) {
    const Monotonic now = m_clock.monotonicNow();
    m_idle = nothingPending;
    if (!ended || *ended == Delivery::Stopped) {
        return;  // nothing was learnt of the server
    }
    if (*ended == Delivery::RefusedAll || *ended == Delivery::NoReply) {
        ++m_failedRuns;
        m_retryAt = now + jittered(doubling(m_failedRuns, kServiceFirstStep, kServiceMaxStep));
    } else {
        m_failedRuns = 0;
        m_retryAt = now;
    }
}

std::optional<DeliveryPolicy::Monotonic> DeliveryPolicy::probeAt() const {
    if (m_idle) {
        return std::max(m_lastProbe, m_lastContact) + kIdleProbe;
    }
    if (m_last == Delivery::NoReply) {
        return m_lastProbe + m_probeWait;
    }
    return std::nullopt;
}

bool DeliveryPolicy::probed(const Status& result) {
    const Monotonic now = m_clock.monotonicNow();
    m_lastProbe = now;
    if (m_last == Delivery::NoReply && now - m_noReplySince >= kProbeFastFor) {
        m_probeWait = std::min<milliseconds>(kProbeSlowest, std::max<milliseconds>(m_probeWait * 2, kProbeFast * 2));
    }
    if (result.isOk()) {
        m_lastContact = now;
        if (!m_unreachable) {
            // It took connections all along: a connection says nothing new of what its requests meet.
            return false;
        }
        m_unreachable = false;
        if (m_idle) {
            answering();  // nothing waits: the watch has it back
            return false;
        }
        // It takes connections again after it took none: what waits goes now.
        m_retryAt = now;
        return true;
    }
    if (result.isStopped()) {
        return false;
    }
    if (classifyAnswer(StatusOr<UploadReply>(result)) == Delivery::RefusedAll) {
        // A certificate or the handshake: a request would meet the same.
        m_unreachable = false;
        failService(Delivery::RefusedAll, StatusOr<UploadReply>(result));
        return false;
    }
    if (m_last != Delivery::NoReply) {
        failService(Delivery::NoReply, StatusOr<UploadReply>(result));
    }
    m_unreachable = true;
    return false;
}

void DeliveryPolicy::restartNow() {
    m_failedRuns = 0;
    m_retryAt = m_clock.monotonicNow();
    if (m_last == Delivery::RefusedAll) {
        m_last = Delivery::Accepted;
    }
}

QList<DeliveryPolicy::RefusedRow> DeliveryPolicy::refusedRows(int limit) const {
    QList<RefusedRow> rows;
    for (const RowState& row : m_rows) {
        if (row.refusedRow) {
            rows.append(row.refused);
        }
    }
    std::sort(rows.begin(), rows.end(), [](const RefusedRow& a, const RefusedRow& b) {
        return a.since != b.since ? a.since < b.since : a.id < b.id;
    });
    if (rows.size() > limit) {
        rows.resize(limit);
    }
    return rows;
}

int DeliveryPolicy::refusedRowCount() const {
    return static_cast<int>(
        std::count_if(m_rows.begin(), m_rows.end(), [](const RowState& r) { return r.refusedRow; }));
}

int DeliveryPolicy::rowsWaiting() const {
    const Monotonic now = m_clock.monotonicNow();
    return static_cast<int>(std::count_if(m_rows.begin(), m_rows.end(),
                                          [now](const RowState& r) { return r.notBefore > now + kDueSlack; }));
}

milliseconds DeliveryPolicy::jittered(milliseconds step) {
    const double factor = 1.0 + kJitter * (2.0 * m_random() - 1.0);
    return milliseconds(static_cast<qint64>(static_cast<double>(step.count()) * factor));
}

void DeliveryPolicy::failService(Delivery cls, const StatusOr<UploadReply>& answer) {
    const Monotonic now = m_clock.monotonicNow();
    const ServiceView::State state =
        cls == Delivery::NoReply ? ServiceView::State::NotAnswering : ServiceView::State::Refusing;
    if (m_service.state != state) {
        m_service.since = m_clock.now();
    }
    m_service.state = state;
    m_service.failure = answer ? Status::ok() : answer.status();
    m_service.reply = answer ? *answer : UploadReply{};
    if (cls == Delivery::NoReply && m_last != Delivery::NoReply) {
        m_noReplySince = now;
        m_lastProbe = now;
        m_probeWait = kProbeFast;
        // A connection that failed says the server takes none: the first connection it takes again is its return.
        m_unreachable = !mayHaveArrived(answer.status());
    }
    m_last = cls;
}

void DeliveryPolicy::answering() {
    m_last = Delivery::Accepted;
    m_unreachable = false;
    if (m_service.state != ServiceView::State::Answering) {
        m_service = ServiceView{ServiceView::State::Answering, m_clock.now(), Status::ok(), {}};
    }
}

}  // namespace station
