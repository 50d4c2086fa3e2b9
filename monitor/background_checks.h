#pragma once

#include "reachability_monitor.h"
#include "stop_signal.h"

#include <QObject>
#include <QThread>

#include <memory>

namespace station {

class CheckWorker;

// The reachability checks beside the window: one thread per peer, each with its own pinger and platform, so that
// a silent name service or a silent peer never holds the window's thread and one peer's slow check never delays the
// other's. Results come back by a queued call as checkDone, on the thread that owns this object.
class BackgroundChecks : public QObject {
    Q_OBJECT

public:
    explicit BackgroundChecks(QObject* parent = nullptr);
    ~BackgroundChecks() override;

    // Starts a check of the host text on its peer's thread. Nothing happens once stopped.
    void start(Check check, const QString& hostText);
    // Ends a check in progress at once (its lookup or echo wait is abandoned) and waits for both threads. A check
    // that ends this way reports nothing.
    void stop();

signals:
    void checkDone(station::Check check, const station::CheckResult& result);

private:
    struct Lane {
        std::unique_ptr<QThread> thread;
        CheckWorker* worker = nullptr;  // lives on `thread`; deleted once it has ended
    };
    Lane& lane(Check check) { return check == Check::Terminal ? m_lanes[0] : m_lanes[1]; }

    StopSignal m_stop;
    Lane m_lanes[2];
    bool m_stopped = false;
};

}  // namespace station
