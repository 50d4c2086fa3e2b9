#pragma once

#include <QLocalServer>
#include <QString>

#include <chrono>

class QWidget;

namespace station {

// The name of the running station's socket in its folder, for a second start on that folder to reach it.
inline constexpr char kStationSocketFile[] = "station.socket";

// How a running station answers a second start on its folder: it brings its window forward, or says that it has
// none. A local socket in the station folder (owner-only, as the folder is), listened on by the station that holds
// the folder's lock.
class RunningStation : public QObject {
    Q_OBJECT

public:
    enum class Answer {
        None,      // nobody answered in time (an older station, or one that hangs)
        Raised,    // its window came forward, on the display `where` names
        NoWindow,  // it runs without a window (offscreen), so none can come forward
    };
    struct Reply {
        Answer answer = Answer::None;
        QString where;  // with Raised: the display
    };

    // Listens for the folder's second starts, while the caller holds its lock (a socket left by a station that died
    // is replaced). `window` comes forward when asked, unless the station runs without one (`hasWindow` false).
    RunningStation(const QString& folder, QWidget& window, bool hasWindow);
    bool isListening() const { return m_server.isListening(); }

    // Asks the station running on the folder to bring its window forward, waiting at most `bound` for its reply.
    // From any thread.
    static Reply askToShow(const QString& folder, std::chrono::milliseconds bound);

private:
    void answer();

    QWidget& m_window;
    bool m_hasWindow;
    QLocalServer m_server;
};

}  // namespace station
