/*
 * Lets a second start reach the station already running on a folder, over a local socket with one
 * line each way. The caller sends "show"; answer replies "shown " and the display after raising
 * the window, or "no-window", and then hangs up. Both sides use the same constants and line limit,
 * so they must change together.
 */
#include "running_station.h"

#include <QDir>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QWidget>

namespace station {
namespace {

const QByteArray kShow = QByteArrayLiteral("show\n");
const QByteArray kShown = QByteArrayLiteral("shown ");
const QByteArray kNoWindow = QByteArrayLiteral("no-window\n");

// The longest line either side sends: a display's name is short.
constexpr qint64 kMaxLine = 256;

QString socketPath(const QString& folder) {
    return QDir(folder).filePath(QString::fromLatin1(kStationSocketFile));
}

// The display the window is on, as a person names it.
QByteArray displayName() {
    // With both variables set, the X11 display is the one reported; with neither, the name is
    // empty.
    const QByteArray x11 = qgetenv("DISPLAY");
    return x11.isEmpty() ? qgetenv("WAYLAND_DISPLAY") : x11;
}

}  // namespace

RunningStation::RunningStation(const QString& folder, QWidget& window, bool hasWindow)
    : m_window(window), m_hasWindow(hasWindow) {
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    // The folder's lock is ours: a socket still there belongs to a station that has ended.
    QLocalServer::removeServer(socketPath(folder));
    (void)m_server.listen(socketPath(folder));
    connect(&m_server, &QLocalServer::newConnection, this, &RunningStation::answer);
}

void RunningStation::answer() {
    while (QLocalSocket* caller = m_server.nextPendingConnection()) {
        connect(caller, &QLocalSocket::disconnected, caller, &QObject::deleteLater);
        connect(caller, &QLocalSocket::readyRead, caller, [this, caller] {
            // A line may arrive in pieces, so a partial one waits for the next readyRead. A caller
            // that passes the limit without a newline is cut off, which bounds what is buffered.
            if (!caller->canReadLine()) {
                if (caller->bytesAvailable() > kMaxLine) {
                    caller->abort();
                }
                return;
            }
            if (caller->readLine(kMaxLine) != kShow) {
                caller->abort();
                return;
            }
            if (m_hasWindow) {
                m_window.showNormal();
                m_window.raise();
                m_window.activateWindow();
                caller->write(kShown + displayName() + '\n');
            } else {
                caller->write(kNoWindow);
            }
            caller->flush();
            // The socket closes only after pending data is written, so the reply is not lost.
            caller->disconnectFromServer();
        });
    }
}

RunningStation::Reply RunningStation::askToShow(const QString& folder, std::chrono::milliseconds bound) {
    const int waitMs = static_cast<int>(bound.count());
    QLocalSocket socket;
    socket.connectToServer(socketPath(folder));
    Reply reply;
    if (!socket.waitForConnected(waitMs)) {
        return reply;
    }
    socket.write(kShow);
    if (!socket.waitForBytesWritten(waitMs)) {
        return reply;
    }
    // The waitFor calls need no event loop, so a thread without one can ask. The loop ends on a
    // whole line, too many bytes, a timeout or a closed socket.
    while (!socket.canReadLine() && socket.bytesAvailable() <= kMaxLine && socket.waitForReadyRead(waitMs)) {
    }
    const QByteArray line = socket.readLine(kMaxLine);
    if (line == kNoWindow) {
        reply.answer = Answer::NoWindow;
    } else if (line.startsWith(kShown) && line.endsWith('\n')) {
        reply.answer = Answer::Raised;
        // The prefix and the newline are cut away: "shown :0" with its newline gives ":0". A reply
        // without its newline was cut short and leaves the answer at None.
        reply.where = QString::fromLocal8Bit(line.mid(kShown.size()).chopped(1));
    }
    return reply;
}

}  // namespace station
