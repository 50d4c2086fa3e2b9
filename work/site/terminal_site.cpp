#include "terminal_site.h"

namespace station {

TerminalSite::TerminalSite(TerminalPlace place, const TerminalLink::Factory& makeTerminal, const QString& stationFolder,
                           const Settings& settings, const IndicatorView& indicators, LiveState& state,
                           ActivityLog& log)
    : m_place(std::move(place)),
      m_link(std::make_unique<TerminalLink>(makeTerminal)),
      m_supervisor(std::make_unique<ConnectionSupervisor>(*m_link, indicators, state, log, m_place)),
      m_access(std::make_unique<LogAccess>(*m_link)),
      m_backFill(std::make_unique<BackFill>(stationFolder, settings, *m_access, log, m_place)) {
    ConnectionSupervisor* supervisor = m_supervisor.get();
    QObject::connect(m_link.get(), &TerminalLink::disconnectedEvent, supervisor,
                     [supervisor](DisconnectReason reason) { supervisor->onDisconnected(reason); });
    QObject::connect(m_link.get(), &TerminalLink::keyEvent, supervisor,
                     [supervisor](int keyCode) { supervisor->onKey(keyCode); });
    // Every link up brings in what the terminal holds and the station does not, unless the operator's own download
    // is doing just that: its LogAccess decides.
    QObject::connect(supervisor, &ConnectionSupervisor::linkUp, m_backFill.get(),
                     [backFill = m_backFill.get()] { backFill->onLinkUp(); });
}

// The link stops first, while everything that stores what it hands over is still there.
TerminalSite::~TerminalSite() {
    m_link->stop();
}

}  // namespace station
