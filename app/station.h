#pragma once

#include "credentials.h"
#include "settings.h"
#include "status.h"
#include "status_words.h"

#include <QString>

#include <memory>

namespace station {

class MainWindow;
class MessageBoxPrompt;
class MonitorWindow;

// The composition root: owns the settings, the status words, the windows and every handler object, and wires
// the window's clicks and ticks to the handlers. One per process.
class Station {
public:
    explicit Station(QString folder);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // The main window's load: the three status words, the settings, the credentials, the hidden monitor window
    // and its first terminal check. A failure here means the station cannot start (the window is not shown).
    Status load();
    // Shows the main window and starts its timers.
    void show();
    MainWindow& mainWindow() const { return *m_window; }

private:
    void unload();

    QString m_folder;
    Settings m_settings;
    StatusWords m_words;
    ServerCredentials m_credentials;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<MessageBoxPrompt> m_prompt;
    std::unique_ptr<MonitorWindow> m_monitor;
};

}  // namespace station
