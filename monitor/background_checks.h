#pragma once

#include "reachability_monitor.h"
#include "worker_thread.h"

#include <QObject>

#include <chrono>
#include <memory>
#include <vector>

namespace station {

class CheckWorker;

// The reachability checks beside the window: one thread per peer (the server and each terminal), each with its own
// pinger and platform, so that a silent name service or a silent peer never holds the window's thread and one
// peer's slow check never delays another's. Results come back as checkDone, on the thread that owns this object.
class BackgroundChecks : public QObject {
    Q_OBJECT

public:
    // The stop signal cuts a lookup or an echo within moments; a check stuck past this is left behind.
    static constexpr std::chrono::milliseconds kStopWait{2000};

    explicit BackgroundChecks(int terminals = 1, QObject* parent = nullptr);
    ~BackgroundChecks() override;

    // Starts a check of the host text on its peer's thread. Nothing happens once stopped, nor for a terminal beyond
    // those given.
    void start(Check check, const QString& hostText);
    // Ends a check in progress at once (its lookup or echo wait is abandoned) and waits for every thread. A check
    // that ends this way reports nothing.
    void stop();

signals:
    void checkDone(station::Check check, const station::CheckResult& result);

private:
    WorkerThread<CheckWorker>* lane(Check check);

    std::vector<std::unique_ptr<WorkerThread<CheckWorker>>> m_terminals;
    WorkerThread<CheckWorker> m_server;
    bool m_stopped = false;
};

}  // namespace station
