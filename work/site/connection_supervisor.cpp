#include "connection_supervisor.h"

#include "terminal_logging.h"
#include "terminal_messages.h"

namespace station {

ConnectionSupervisor::ConnectionSupervisor(TerminalLink& link, const IndicatorView& indicators, LiveState& state,
                                           ActivityLog& log, const Settings& settings, const Clock& clock,
                                           QObject* parent)
    : QObject(parent),
      m_link(link),
      m_indicators(indicators),
      m_state(state),
      m_log(log),
      m_settings(settings),
      m_clock(clock) {
    connect(&m_link, &TerminalLink::connected, this, &ConnectionSupervisor::onConnected);
}

void ConnectionSupervisor::onConnectTick() {
    // What the indicators show decides, not the live state: a change by the monitor counts once it is repainted.
    const StationState shown = m_indicators.shownState();
    if (shown.terminal.reach != Reach::Up || shown.terminalLinkUp || m_link.isConnecting()) {
        return;
    }
    m_link.connectTerminal(m_settings.terminalIp);
}

void ConnectionSupervisor::onConnected(const TerminalStatus& status) {
    if (status) {
        m_trouble.failedConnects = 0;
        m_trouble.lastFailure = TerminalStatus::ok();
        m_trouble.failingSince = {};
        m_log.appendLogLine(QStringLiteral("Connected"), false);
        // The indicators show a link made at once, from this one write.
        m_state.setTerminalLinkUp(true);
        emit linkUp();
    } else {
        qCInfo(lcTerminal).noquote() << "connect failed:" << describeTerminalStatus(status);
        if (m_trouble.failedConnects++ == 0) {
            m_trouble.failingSince = m_clock.now();
        }
        m_trouble.lastFailure = status;
        // A terminal that keeps refusing writes this every tick: a run of it may show as one counted line.
        m_log.appendRepeatingLine(QStringLiteral("Connect fail"), false);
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
        qCInfo(lcTerminal).noquote() << "link ended by the terminal:" << describeDisconnectReason(reason);
    }
    m_log.appendLogLine(QStringLiteral("DisConnected"), false);
    // Marking the link down lets the next connect tick (after the repaint) reconnect. Otherwise a link that the
    // terminal drops while it still answers pings would stay "connected" and live punches would silently stop.
    m_state.setTerminalLinkUp(false);
}

void ConnectionSupervisor::onKey(int keyCode) {
    m_log.appendLogLine(QStringLiteral("Key: ") + QString::number(keyCode), false);
}

}  // namespace station
