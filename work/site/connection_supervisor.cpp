#include "connection_supervisor.h"

#include "terminal_logging.h"
#include "terminal_messages.h"

namespace station {

ConnectionSupervisor::ConnectionSupervisor(TerminalLink& link, const IndicatorView& indicators, LiveState& state,
                                           ActivityLog& log, const Settings& settings, QObject* parent)
    : QObject(parent), m_link(link), m_indicators(indicators), m_state(state), m_log(log), m_settings(settings) {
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
        m_log.appendLogLine(QStringLiteral("Connected"), false);
        // The indicators show a link made at once, from this one write.
        m_state.setTerminalLinkUp(true);
        emit linkUp();
    } else {
        qCInfo(lcTerminal).noquote() << "connect failed:" << describeTerminalStatus(status);
        m_log.appendLogLine(QStringLiteral("Connect fail"), false);
    }
    m_log.focusActivityLog();
}

void ConnectionSupervisor::onRearmTick() {
    m_link.armEventDelivery();
}

void ConnectionSupervisor::onDisconnected() {
    m_log.appendLogLine(QStringLiteral("DisConnected"), false);
    // Marking the link down lets the next connect tick (after the repaint) reconnect. Otherwise a link that the
    // terminal drops while it still answers pings would stay "connected" and live punches would silently stop.
    m_state.setTerminalLinkUp(false);
}

void ConnectionSupervisor::onKey(int keyCode) {
    m_log.appendLogLine(QStringLiteral("Key: ") + QString::number(keyCode), false);
}

}  // namespace station
