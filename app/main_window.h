#pragma once

#include "indicator_view.h"
#include "station_state.h"

#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace station {

class LogBoxWidget;

// Form1, the station's only visible window: title band, the server and terminal indicators, the four operator
// buttons and the activity log. It owns widgets and timers only; every click and tick is one call on a handler
// object that the station wires in through Actions.
class MainWindow : public QWidget, public IndicatorView {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> refreshRoster;        // Command10
        std::function<void()> syncClock;            // Command4
        std::function<void()> downloadLog;          // Command11
        std::function<void()> downloadAndClearLog;  // Command12
        std::function<void()> rearmTick;            // Timer1
        std::function<void()> connectTick;          // Timer3
        std::function<void()> uploadTick;           // Timer4
        std::function<void()> unload;               // closing the window, in any way
    };

    static constexpr int kRepaintIntervalMs = 3500;
    static constexpr int kRearmIntervalMs = 5000;
    static constexpr int kConnectIntervalMs = 5000;
    static constexpr int kUploadIntervalMs = 15000;

    // The live state is read at every repaint and must outlive the window.
    explicit MainWindow(const LiveState& state, QWidget* parent = nullptr);
    ~MainWindow() override;

    void setActions(Actions actions) { m_actions = std::move(actions); }
    // Starts the four timers; called once the start-up has finished, so that no tick runs before it.
    void startTimers();

    // Timer5: shows the live state in the boxes, in their words, and colours the two visible ones; the monitor's
    // notes on its last checks become the two boxes' tooltips. Handlers see what this showed (shownState).
    void repaintIndicators();

    LogBoxWidget& activityLog() const { return *m_text1; }

    StationState shownState() const override { return m_shown; }
    void showLinkUp() override;

    // The peers as the settings name them, for the indicators' tooltips.
    void setPeerNames(const QString& terminal, const QString& server);
    // What the uploads came to, added to the server indicator's tooltip at the next repaint.
    void setUploadNote(const QString& note) { m_uploadNote = note; }

    // For tests and screenshots: the controls by their form names.
    QWidget* control(const QString& name) const;
    QTimer& timer(int number);

signals:
    // A repaint has shown the state; `before` is what the boxes showed until then.
    void indicatorsRepainted(const station::StationState& before, const station::StationState& now);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    static void paintBox(QLineEdit* box, const QColor& background, const QColor& text);
    void run(const std::function<void()>& action);

    const LiveState& m_live;
    StationState m_shown;  // what the boxes show
    QString m_terminalName;
    QString m_serverName;
    QString m_uploadNote;
    Actions m_actions;
    bool m_unloaded = false;

    QLineEdit* m_text11 = nullptr;  // server reachability
    QLineEdit* m_text2 = nullptr;   // terminal link state, hidden
    QLineEdit* m_text6 = nullptr;   // terminal reachability
    LogBoxWidget* m_text1 = nullptr;
    QPushButton* m_command10 = nullptr;
    QPushButton* m_command4 = nullptr;
    QPushButton* m_command11 = nullptr;
    QPushButton* m_command12 = nullptr;
    QTimer m_timer1;
    QTimer m_timer3;
    QTimer m_timer4;
    QTimer m_timer5;
};

// The organisation's emblem, drawn at its own 39 x 44 pixel size.
QPixmap makeEmblem();

}  // namespace station
