#pragma once

#include "indicator_words.h"
#include "settings.h"
#include "shown_state.h"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace station {

class LogBoxWidget;

// Form1, the station's only visible window: title band, the server and terminal indicators, the four operator
// buttons and the activity log, and below them a status line of our own that says in words whether punches arrive
// and what to do. It owns widgets only: it paints the shown state whenever that changes and the status line it is
// given, and every click is one call on a handler object that the station wires in through Actions. Its timers are
// the station's schedule.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> refreshRoster;        // Command10
        std::function<void()> syncClock;            // Command4
        std::function<void()> downloadLog;          // Command11
        std::function<void()> downloadAndClearLog;  // Command12
        std::function<void()> unload;               // closing the window, in any way
    };

    // Paints what the shown state shows, which must outlive the window.
    explicit MainWindow(const ShownState& shown, QWidget* parent = nullptr);
    ~MainWindow() override;

    void setActions(Actions actions) { m_actions = std::move(actions); }

    LogBoxWidget& activityLog() const { return *m_text1; }

    // The peers as the settings name them, for the indicators' tooltips: the terminals in the state's order.
    void setPeerNames(const QList<TerminalSetting>& terminals, const QString& server);
    void setPeerNames(const QString& terminal, const QString& server) { setPeerNames({{terminal, {}}}, server); }
    // What the uploads came to, added to the server indicator's tooltip.
    void setUploadNote(const QString& note);
    // Each terminal's link state and trouble, in the state's order, added to the terminal indicator's tooltip.
    void setLinkNotes(const QStringList& notes);
    void setLinkNote(const QString& note) { setLinkNotes({note}); }
    // The status line: its facts, what to do below them, its colour by its level.
    void showStatus(const StatusLine& line);

    // For tests and screenshots: the controls by their form names.
    QWidget* control(const QString& name) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    static void paintBox(QLineEdit* box, const QColor& background, const QColor& text);
    // A repaint: the boxes in their words, the two visible ones coloured, the monitor's notes on its last checks
    // as their tooltips.
    void paintIndicators(const StationState& shown);
    void paintTooltips();

    const ShownState& m_shown;
    QList<TerminalSetting> m_terminals;
    QString m_serverName;
    QString m_uploadNote;
    QStringList m_linkNotes;                // one a terminal
    QString m_serverCheckNote;              // as last painted
    QList<TerminalState> m_terminalStates;  // as last painted
    Actions m_actions;
    bool m_unloaded = false;

    QLineEdit* m_text11 = nullptr;  // server reachability
    QLineEdit* m_text2 = nullptr;   // terminal link state, hidden
    QLineEdit* m_text6 = nullptr;   // terminal reachability
    LogBoxWidget* m_text1 = nullptr;
    QLabel* m_statusLine = nullptr;  // ours, below the activity log
    QPushButton* m_command10 = nullptr;
    QPushButton* m_command4 = nullptr;
    QPushButton* m_command11 = nullptr;
    QPushButton* m_command12 = nullptr;
};

// The organisation's emblem, drawn at its own 39 x 44 pixel size.
QPixmap makeEmblem();

}  // namespace station
