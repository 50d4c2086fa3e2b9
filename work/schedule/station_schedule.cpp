/*
 * Drives the station's periodic work: a table gives each tick its timer name and period, and the
 * constructor ties every timer to its handler. Ticks that belong to a terminal get one timer per
 * terminal, the others a single one. The first terminal's timers stand in the fixed array with the
 * single ones, those of further terminals in arrays of three. Nothing ticks until one of the two
 * start calls, and each has a stop call for the same ticks.
 */
#include "station_schedule.h"

#include "run_handler.h"

namespace station {
namespace {

using Tick = StationSchedule::Tick;

struct TimerPlan {
    Tick tick;
    const char* name;
    int intervalMs;
};

// The order of rows does not matter to the lookup, which goes by the enum's value. A new tick
// needs a row here, a larger m_timers and a case in the constructor's switch.
const TimerPlan kPlan[] = {
    {Tick::Repaint, "Form1.Timer5", StationSchedule::kRepaintIntervalMs},
    {Tick::Rearm, "Form1.Timer1", StationSchedule::kRearmIntervalMs},
    {Tick::Connect, "Form1.Timer3", StationSchedule::kConnectIntervalMs},
    {Tick::Upload, "Form1.Timer4", StationSchedule::kUploadIntervalMs},
    {Tick::TerminalCheck, "Form3.Timer1", StationSchedule::kCheckIntervalMs},
    {Tick::ServerCheck, "Form3.Timer2", StationSchedule::kCheckIntervalMs},
};

// Where a terminal's tick has its timer among the three of a terminal after the first.
std::size_t terminalSlot(Tick tick) {
    // Any tick other than Rearm and Connect lands in slot 2, so the caller must have made sure
    // that it is a terminal's tick.
    return tick == Tick::Rearm ? 0 : tick == Tick::Connect ? 1 : 2;
}

}  // namespace

StationSchedule::StationSchedule(Handlers handlers, ActivityLog& log) : m_handlers(std::move(handlers)), m_log(log) {
    static_assert(std::size(kPlan) == std::tuple_size_v<decltype(m_timers)>);
    // Terminal 0 is used below without a check, so there has to be an entry for it, if one with
    // empty handlers.
    if (m_handlers.terminals.empty()) {
        m_handlers.terminals.emplace_back();
    }
    // Done before the wiring, since terminalCount() is taken from this vector: three terminals
    // make two arrays, and the count is 1 + 2. A QTimer cannot be moved, hence arrays held by
    // pointer.
    for (std::size_t terminal = 1; terminal < m_handlers.terminals.size(); ++terminal) {
        m_moreTerminals.push_back(std::make_unique<std::array<QTimer, 3>>());
    }
    for (const TimerPlan& plan : kPlan) {
        const int terminals = isTerminalTick(plan.tick) ? terminalCount() : 1;
        for (int terminal = 0; terminal < terminals; ++terminal) {
            QTimer& t = timer(plan.tick, terminal);
            QString name = QString::fromLatin1(plan.name);
            if (terminal > 0) {
                name += QStringLiteral("#%1").arg(terminal + 1);
            }
            t.setObjectName(name);
            t.setInterval(plan.intervalMs);
            std::function<void()>* handler = nullptr;
            switch (plan.tick) {
                case Tick::Repaint:
                    handler = &m_handlers.repaintIndicators;
                    break;
                case Tick::Upload:
                    handler = &m_handlers.uploadTick;
                    break;
                case Tick::ServerCheck:
                    handler = &m_handlers.serverCheck;
                    break;
                case Tick::Rearm:
                    handler = &m_handlers.terminals[terminal].rearmTick;
                    break;
                case Tick::Connect:
                    handler = &m_handlers.terminals[terminal].connectTick;
                    break;
                case Tick::TerminalCheck:
                    handler = &m_handlers.terminals[terminal].terminalCheck;
                    break;
            }
            // The connection keeps a pointer into m_handlers for as long as the timer lives, so
            // the terminals vector must not grow or be replaced after this.
            QObject::connect(&t, &QTimer::timeout, &t, [this, handler] { runHandler(*handler, m_log); });
        }
    }
}

// Members go in reverse order of declaration: the timers end before the handlers their connections
// point to.
StationSchedule::~StationSchedule() = default;

bool StationSchedule::isTerminalTick(Tick tick) {
    return tick == Tick::Rearm || tick == Tick::Connect || tick == Tick::TerminalCheck;
}

// With three terminals, Connect of terminal 2 is slot 1 of m_moreTerminals[1]. A terminal out of
// range, or any terminal given with a tick that is not a terminal's, falls back to the timer in
// m_timers.
QTimer& StationSchedule::timer(Tick tick, int terminal) {
    if (terminal <= 0 || !isTerminalTick(tick) || terminal >= terminalCount()) {
        return m_timers[static_cast<std::size_t>(tick)];
    }
    return (*m_moreTerminals[static_cast<std::size_t>(terminal - 1)])[terminalSlot(tick)];
}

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

// Starting a timer that already runs begins its interval anew; the first timeout comes one full
// interval after the start.
void StationSchedule::startAll(std::initializer_list<Tick> ticks) {
    for (Tick tick : ticks) {
        for (int terminal = 0; terminal < (isTerminalTick(tick) ? terminalCount() : 1); ++terminal) {
            timer(tick, terminal).start();
        }
    }
}

void StationSchedule::stopAll(std::initializer_list<Tick> ticks) {
    for (Tick tick : ticks) {
        for (int terminal = 0; terminal < (isTerminalTick(tick) ? terminalCount() : 1); ++terminal) {
            timer(tick, terminal).stop();
        }
    }
}

}  // namespace station
