#include "connection_supervisor.h"

#include "terminal_logging.h"
#include "terminal_messages.h"

namespace station {

ConnectionSupervisor::ConnectionSupervisor(TerminalLink& link, const IndicatorView& indicators, LiveState& state,
                                           ActivityLog& log, TerminalPlace place, const Clock& clock, QObject* parent)
    : QObject(parent),
      m_link(link),
      m_indicators(indicators),
      m_state(state),
      m_log(log),
      m_place(std::move(place)),
      m_clock(clock) {
    connect(&m_link, &TerminalLink::connected, this, &ConnectionSupervisor::onConnected);
}

ConnectionSupervisor::ConnectionSupervisor(TerminalLink& link, const IndicatorView& indicators, LiveState& state,
                                           ActivityLog& log, const Settings& settings, const Clock& clock,
                                           QObject* parent)
    : ConnectionSupervisor(link, indicators, state, log, TerminalPlace::first(settings), clock, parent) {}

void ConnectionSupervisor::onConnectTick() {
    // What the indicators show decides, not the live state: a change by the monitor counts once it is repainted.
    const StationState shown = m_indicators.shownState();
    if (m_place.index >= shown.terminals.size() || m_link.isConnecting()) {
        return;
    }
    const TerminalState& terminal = shown.terminals[m_place.index];
    if (terminal.reach.reach != Reach::Up || terminal.linkUp) {
        return;
    }
    m_link.connectTerminal(m_place.terminal.address);
}

void ConnectionSupervisor::onConnected(const TerminalStatus& status) {
    if (status) {
        m_trouble.failedConnects = 0;
        m_trouble.lastFailure = TerminalStatus::ok();
        m_trouble.failingSince = {};
        m_log.appendLogLine(m_place.line(QStringLiteral("Connected")), false);
        // The indicators show a link made at once, from this one write.
        m_state.setTerminalLinkUp(m_place.index, true);
        emit linkUp();
    } else {
        qCInfo(lcTerminal).noquote() << "connect to" << m_place.terminal.address
                                     << "failed:" << describeTerminalStatus(status);
        if (m_trouble.failedConnects++ == 0) {
            m_trouble.failingSince = m_clock.now();
        }
        m_trouble.lastFailure = status;
        // A terminal that keeps refusing writes this every tick: a run of it may show as one counted line.
        m_log.appendRepeatingLine(m_place.line(QStringLiteral("Connect fail")), false);
    }
    m_log.focusActivityLog();
}

void ConnectionSupervisor::onRearmTick() {
    m_link.armEventDelivery();
}

void ConnectionSupervisor::onDisconnected(DisconnectReason reason) {
    m_trouble.lastDrop = reason;
    m_trouble.droppedAt = m_clock.now();
    if (reason != DisconnectReason::NoGoodbye) {
        qCInfo(lcTerminal).noquote() << "link to" << m_place.terminal.address
                                     << "ended by the terminal:" << describeDisconnectReason(reason);
    }
    m_log.appendLogLine(m_place.line(QStringLiteral("DisConnected")), false);
    // Marking the link down lets the next connect tick (after the repaint) reconnect. Otherwise a link that the
    // terminal drops while it still answers pings would stay "connected" and live punches would silently stop.
    m_state.setTerminalLinkUp(m_place.index, false);
}

void ConnectionSupervisor::onKey(int keyCode) {
    m_log.appendLogLine(QStringLiteral("Key: ") + QString::number(keyCode), false);
}

}  // namespace station
