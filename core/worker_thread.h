#pragma once

#include "stop_signal.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace station {

class WorkerLane;

// What a worker is given by the thread it runs on: the stop signal that must cut its waits, and its way back to
// the owner. Copies share both.
class WorkerContext {
public:
    // Raised when the owner asks the worker to stop; lives as long as the worker does.
    const StopSignal& stop() const { return *m_stop; }
    // Runs `delivery` on the owner's thread, after everything handed back before it. Dropped when the owner has
    // gone, or has left this thread behind. From any thread.
    void handBack(std::function<void()> delivery) const;

private:
    friend class WorkerThreadCore;
    struct Return {
        std::mutex mutex;
        QObject* relay = nullptr;  // the owner's receiving end; cut under the mutex
    };

    std::shared_ptr<StopSignal> m_stop = std::make_shared<StopSignal>();
    std::shared_ptr<Return> m_return = std::make_shared<Return>();
};

// The untyped part of WorkerThread: the thread, the calls queued to it, the way back and the bounded stop.
class WorkerThreadCore {
public:
    using Make = std::function<std::shared_ptr<void>(const WorkerContext& context)>;
    using Call = std::function<void(void* work)>;

    WorkerThreadCore(const QString& name, std::chrono::milliseconds stopBound, Make make);
    ~WorkerThreadCore();
    WorkerThreadCore(const WorkerThreadCore&) = delete;
    WorkerThreadCore& operator=(const WorkerThreadCore&) = delete;

    void post(Call call);
    void askToStop(Call last);
    bool waitFor(std::chrono::milliseconds bound);
    bool stop();
    void deliverHandedBack();
    bool isStopAsked() const { return m_stopAsked; }
    const WorkerContext& context() const { return m_context; }

private:
    void cutReturn();

    QString m_name;
    std::chrono::milliseconds m_stopBound;
    WorkerContext m_context;
    QObject m_relay;              // on the owner's thread: what the worker hands back arrives through it
    QObject* m_anchor = nullptr;  // on the worker's thread: the calls posted to it go through it
    // Held while a call is queued and taken before it runs: see post().
    std::shared_ptr<std::mutex> m_posting = std::make_shared<std::mutex>();
    WorkerLane* m_lane = nullptr;  // null once it has ended, or was left behind
    bool m_stopAsked = false;
    bool m_leftBehind = false;
};

// A worker beside the window: a thread of its own and the one object that does its work there. The work is made
// on that thread before any call reaches it, and deleted there at its end, so that whatever it holds (a socket, a
// libcurl handle, a timer) is made, used and freed on one thread. The owner's thread queues calls to it, in order,
// and gets values back by queued calls on its own thread; a worker never touches the owner's objects. Stopping is
// bounded: the stop signal is raised, the worker finishes what was queued ahead and its last call, and a thread that
// has not ended within the bound is left to the end of the process, with a warning, delivering nothing more.
//
// Everything here is used from the owner's thread, the thread that made it.
template <typename Work>
class WorkerThread {
public:
    using Factory = std::function<std::unique_ptr<Work>(const WorkerContext& context)>;

    // Starts the thread, named for the logs and the debugger. `stopBound`: how long stop() waits for its end.
    WorkerThread(const QString& name, std::chrono::milliseconds stopBound, Factory make)
        : m_core(name, stopBound, [make = std::move(make)](const WorkerContext& context) -> std::shared_ptr<void> {
              return std::shared_ptr<Work>(make(context));
          }) {}

    // call(work) on the worker's thread, after every call posted before it. Dropped once a stop was asked.
    template <typename Call>
    void post(Call call) {
        m_core.post([call = std::move(call)](void* work) mutable { call(*static_cast<Work*>(work)); });
    }

    // call(work) on the worker's thread; what it returns goes to done(value) on the owner's thread, unless
    // `receiver` (an object of the owner's thread) is gone by then.
    template <typename Call, typename Done>
    void call(Call call, QObject* receiver, Done done) {
        post([call = std::move(call), receiver = QPointer<QObject>(receiver), done = std::move(done),
              context = m_core.context()](Work& work) mutable {
            if constexpr (std::is_void_v<std::invoke_result_t<Call&, Work&>>) {
                call(work);
                context.handBack([receiver, done]() mutable {
                    if (receiver) {
                        done();
                    }
                });
            } else {
                context.handBack([receiver, done, value = call(work)]() mutable {
                    if (receiver) {
                        done(std::move(value));
                    }
                });
            }
        });
    }

    // Raises the stop signal and has the worker end once the calls posted before this are done; last(work) runs
    // then, on its thread, before the work is deleted. Only the first ask counts.
    void askToStop(std::function<void(Work&)> last = {}) {
        m_core.askToStop([last = std::move(last)](void* work) {
            if (last) {
                last(*static_cast<Work*>(work));
            }
        });
    }
    // Waits up to `bound` for the thread's end (after askToStop); true once it has ended.
    bool waitFor(std::chrono::milliseconds bound) { return m_core.waitFor(bound); }
    // askToStop unless asked, then waits up to the stop bound. A thread still running then is left behind, with a
    // warning: nothing it hands back is delivered any more, and it is deleted if it ever ends. True when it ended in
    // time. Idempotent.
    bool stop() { return m_core.stop(); }

    // Delivers now, on the owner's thread, what the worker has handed back and is not yet delivered: after a stop,
    // everything it sent before it ended.
    void deliverHandedBack() { m_core.deliverHandedBack(); }

    bool isStopAsked() const { return m_core.isStopAsked(); }
    const StopSignal& stopSignal() const { return m_core.context().stop(); }

private:
    WorkerThreadCore m_core;
};

}  // namespace station
