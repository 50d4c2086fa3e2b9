#include "station.h"

#include "log_box_widget.h"
#include "main_window.h"
#include "message_box_prompt.h"
#include "monitor_window.h"

namespace station {

Station::Station(QString folder)
    : m_folder(std::move(folder)),
      m_window(std::make_unique<MainWindow>(m_words)),
      m_prompt(std::make_unique<MessageBoxPrompt>(m_window.get())) {}

Station::~Station() = default;

Status Station::load() {
    m_words = StatusWords{};
    m_window->repaintIndicators();

    StatusOr<Settings> settings = loadSettings(m_folder);
    if (!settings) {
        return settings.status();
    }
    m_settings = *settings;

    CredentialsLoad credentials = loadCredentials(m_folder);
    if (credentials.problem != CredentialsProblem::None) {
        m_window->activityLog().appendLogLine(credentials.message, true);
    }
    m_credentials = credentials.credentials;

    // The monitor's own load checks the terminal once, before the main window is shown.
    m_monitor = std::make_unique<MonitorWindow>(m_settings, m_words, m_window->activityLog());
    m_monitor->load();

    MainWindow::Actions actions;
    actions.unload = [this] { unload(); };
    m_window->setActions(std::move(actions));
    return Status::ok();
}

void Station::show() {
    m_window->show();
    m_window->startTimers();
}

void Station::unload() {
    if (m_monitor) {
        m_monitor->unload();
    }
}

}  // namespace station
