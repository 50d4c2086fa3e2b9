#include "station_schedule.h"

#include "run_handler.h"

namespace station {
namespace {

using Tick = StationSchedule::Tick;
using Handlers = StationSchedule::Handlers;

struct TimerPlan {
    Tick tick;
    const char* name;
    int intervalMs;
    std::function<void()> Handlers::*handler;
};

const TimerPlan kPlan[] = {
    {Tick::Repaint, "Form1.Timer5", StationSchedule::kRepaintIntervalMs, &Handlers::repaintIndicators},
    {Tick::Rearm, "Form1.Timer1", StationSchedule::kRearmIntervalMs, &Handlers::rearmTick},
    {Tick::Connect, "Form1.Timer3", StationSchedule::kConnectIntervalMs, &Handlers::connectTick},
    {Tick::Upload, "Form1.Timer4", StationSchedule::kUploadIntervalMs, &Handlers::uploadTick},
    {Tick::TerminalCheck, "Form3.Timer1", StationSchedule::kCheckIntervalMs, &Handlers::terminalCheck},
    {Tick::ServerCheck, "Form3.Timer2", StationSchedule::kCheckIntervalMs, &Handlers::serverCheck},
};

}  // namespace

StationSchedule::StationSchedule(Handlers handlers, ActivityLog& log) : m_handlers(std::move(handlers)), m_log(log) {
    static_assert(std::size(kPlan) == std::tuple_size_v<decltype(m_timers)>);
    for (const TimerPlan& plan : kPlan) {
        QTimer& t = timer(plan.tick);
        t.setObjectName(QString::fromLatin1(plan.name));
        t.setInterval(plan.intervalMs);
        QObject::connect(&t, &QTimer::timeout, &t,
                         [this, handler = plan.handler] { runHandler(m_handlers.*handler, m_log); });
    }
}

StationSchedule::~StationSchedule() = default;

void StationSchedule::startChecks() {
    startAll({Tick::TerminalCheck, Tick::ServerCheck});
}

void StationSchedule::start() {
    startAll({Tick::Repaint, Tick::Rearm, Tick::Connect, Tick::Upload});
}

void StationSchedule::stop() {
    stopAll({Tick::Repaint, Tick::Rearm, Tick::Connect, Tick::Upload});
}

void StationSchedule::stopChecks() {
    stopAll({Tick::TerminalCheck, Tick::ServerCheck});
}

void StationSchedule::startAll(std::initializer_list<Tick> ticks) {
    for (Tick tick : ticks) {
        timer(tick).start();
    }
}

void StationSchedule::stopAll(std::initializer_list<Tick> ticks) {
    for (Tick tick : ticks) {
        timer(tick).stop();
    }
}

}  // namespace station
