#include "connection_supervisor.h"

#include "terminal_logging.h"
#include "text.h"

namespace station {
namespace {

const QString kConnected = QStringLiteral("TERSAMBUNG");
const QString kDown = QStringLiteral("ERROR");

}  // namespace

ConnectionSupervisor::ConnectionSupervisor(TerminalControl& terminal, IndicatorBoxes& boxes, StatusWords& words,
                                           ActivityLog& log, const Settings& settings)
    : m_terminal(terminal), m_boxes(boxes), m_words(words), m_log(log), m_settings(settings) {}

void ConnectionSupervisor::onConnectTick() {
    // The boxes decide, not the words: a change by the monitor counts once the window has repainted them.
    const QString reachability = trimSpaces(m_boxes.terminalBoxText()).toUpper();
    const QString link = trimSpaces(m_boxes.linkBoxText()).toUpper();
    if (reachability != kConnected || link != kDown) {
        return;
    }
    if (const TerminalStatus status = m_terminal.connectTerminal(m_settings.terminalIp, kTerminalPort)) {
        m_log.appendLogLine(QStringLiteral("Connected"), false);
        m_boxes.setLinkBoxText(kConnected);
        m_words.terminalLinkState = kConnected;
    } else {
        qCInfo(lcTerminal) << "connect failed:" << status.message();
        m_log.appendLogLine(QStringLiteral("Connect fail"), false);
    }
    m_log.focusActivityLog();
}

void ConnectionSupervisor::onRearmTick() {
    (void)m_terminal.armEventDelivery(kTerminalNumber, 1);
}

void ConnectionSupervisor::onDisconnected() {
    m_log.appendLogLine(QStringLiteral("DisConnected"), false);
    // Marking the link down lets the next connect tick (after the repaint) reconnect. Otherwise a link that the
    // terminal drops while it still answers pings would stay "connected" and live punches would silently stop.
    m_words.terminalLinkState = kDown;
}

void ConnectionSupervisor::onKey(int keyCode) {
    m_log.appendLogLine(QStringLiteral("Key: ") + QString::number(keyCode), false);
}

void ConnectionSupervisor::onUnload() {
    (void)m_terminal.disconnectTerminal();
}

}  // namespace station
