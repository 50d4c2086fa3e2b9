/*
 * Two counters under one mutex drive the work: committed() raises one, and run() moves the other
 * up after each sync. One condition variable wakes both the worker and the waiters. The first
 * failure stays set and ends every later wait.
 */
#include "log_syncer.h"

#include "store.h"

#include <memory>

namespace station {

// m_thread is declared last, so the state run() uses is built before the thread starts.
LogSyncer::LogSyncer(QString stationFolder) : m_folder(std::move(stationFolder)), m_thread([this] { run(); }) {}

LogSyncer::~LogSyncer() {
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void LogSyncer::committed() {
    {
        std::lock_guard lock(m_mutex);
        ++m_committed;
    }
    m_changed.notify_all();
}

Status LogSyncer::waitUntilAhead(int ahead) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_committed - m_synced <= ahead || !m_failure; });
    return m_failure;
}

int LogSyncer::syncs() const {
    std::lock_guard lock(m_mutex);
    return m_syncs;
}

void LogSyncer::run() {
    // The connection is this thread's alone: made, used and closed here.
    StatusOr<std::unique_ptr<Store>> opened = Store::openStore(m_folder);
    std::unique_lock lock(m_mutex);
    if (!opened) {
        m_failure = opened.status();
        m_changed.notify_all();
        return;
    }
    for (;;) {
        m_changed.wait(lock, [&] { return m_ending || m_committed > m_synced; });
        if (m_committed == m_synced) {
            break;  // ending, and nothing is left to sync
        }
        // Taken before unlocking: with target 5 and two commits during the sync, the next pass
        // covers both with target 7.
        const qint64 target = m_committed;
        lock.unlock();
        const Status synced = (*opened)->syncLog();
        lock.lock();
        ++m_syncs;
        // Moves on after a failed sync too, or the loop would retry without pause; m_failure tells
        // the waiters.
        m_synced = target;
        if (!synced && m_failure) {
            m_failure = synced;
        }
        m_changed.notify_all();
    }
    lock.unlock();
    opened->reset();
}

}  // namespace station
