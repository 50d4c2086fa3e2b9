// Peers that make the station wait: a server that hangs, a server that answers each upload after 9 s with a
// backlog of 300 rows, a name service that never answers, and a reader of standard output that has stalled. The
// waiting runs beside the window, so punches keep being stored; SIGTERM in the middle of the wait ends the
// station cleanly within 3 s, marks nothing the server did not accept, and once the peer is back every row
// reaches the server.

#include "fault_rig.h"
#include "loopback.h"
#include "silent_listener.h"
#include "silent_name_service.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <iostream>
#include <thread>

namespace station::testing {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr char kNamespaceMark[] = "STATION_FAULTS_NETNS";
constexpr char kServerName[] = "presensi.kantor.invalid";

// A station whose standard output goes to a FIFO that the test opened and never reads: the reader has stalled.
class StalledOutputStation {
public:
    explicit StalledOutputStation(const QString& folder, const QString& fifo) {
        if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0) {
            throw std::runtime_error("cannot make the FIFO");
        }
        // Opened first, without waiting, so that the station's open for writing does not wait either.
        m_reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        (void)::fcntl(m_reader, F_SETPIPE_SZ, 4096);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_process.setProcessEnvironment(environment);
        m_process.setStandardOutputFile(fifo);
        m_process.start(programPath(QStringLiteral("attendance-station")), {QStringLiteral("--dir"), folder});
        if (!m_process.waitForStarted(10000)) {
            throw std::runtime_error("attendance-station did not start");
        }
    }
    ~StalledOutputStation() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
        ::close(m_reader);
    }

    QProcess& process() { return m_process; }
    // Whether the stalled pipe is full: the station has had more to say than it could take.
    bool outputFull() const {
        int queued = 0;
        return ::ioctl(m_reader, FIONREAD, &queued) == 0 && queued >= 4096 - 256;
    }

private:
    int m_reader = -1;
    QProcess m_process;
};

// SIGTERM and the time until the exit; the exit code, -1 when it did not end in time or crashed.
struct Stop {
    int exitCode = -1;
    qint64 ms = -1;
};

// SIGTERM (sent by `stop`, which waits for the exit and gives its code) timed.
Stop timedStop(const std::function<int()>& stop) {
    QElapsedTimer timer;
    timer.start();
    Stop result;
    result.exitCode = stop();
    result.ms = timer.elapsed();
    return result;
}

::testing::AssertionResult stoppedCleanlyInTime(const Stop& stop) {
    if (stop.exitCode != 0) {
        return ::testing::AssertionFailure()
               << "the station ended with " << stop.exitCode << " after " << stop.ms << " ms";
    }
    if (stop.ms > std::chrono::milliseconds(kStopBound).count()) {
        return ::testing::AssertionFailure() << "the station took " << stop.ms << " ms to stop";
    }
    return ::testing::AssertionSuccess();
}

// Punches on the terminal, each waited for in tbvokt: the window never waits on the peer, so each is stored at once.
QList<Punch> punchAndWaitForRows(StationRig& rig, int count, int firstIndex) {
    QList<Punch> made;
    for (int i = 0; i < count; ++i) {
        const Punch punch = distinctPunch(firstIndex + i);
        rig.sim().send(punch.command());
        made.append(punch);
        EXPECT_TRUE(pumpUntil([&] { return holdsEveryPunch(readTbvokt(rig.folder()), {punch}, kUnit); }, 5s))
            << "no row for " << punch.command().toStdString();
    }
    return made;
}

// The peer is back: a station started again on the folder sends every row, and nothing twice.
void expectEveryRowReachesTheServer(StationRig& rig, WebServer& server) {
    ASSERT_TRUE(rig.startStation());
    EXPECT_TRUE(pumpUntil([&] { return countPending(rig.folder()) == 0; }, 45s, 250ms))
        << countPending(rig.folder()) << " rows still pending";
    const std::vector<TbvoktRow> rows = readTbvokt(rig.folder());
    EXPECT_TRUE(serverHasEveryRow(rows, server.recordedData()));
    EXPECT_TRUE(noDuplicateData(rows));
    EXPECT_EQ(rig.station().stop(), 0);
}

// Only rows the server has are marked.
::testing::AssertionResult markedOnlyWhatTheServerTook(const QString& folder, const QStringList& recorded) {
    std::vector<TbvoktRow> marked;
    for (const TbvoktRow& row : readTbvokt(folder)) {
        if (row.jml == 1) {
            marked.push_back(row);
        }
    }
    return serverHasEveryRow(marked, recorded);
}

TEST(SlowPeers, ServerThatHangs) {
    QTemporaryDir scratch;
    const QString address = uniqueLoopbackAddress();
    auto silent = std::make_unique<SilentListener>(address);
    const quint16 port = silent->port();
    StationRig rig(silent->hostPort());
    ASSERT_TRUE(rig.startStation());

    // The first upload tick comes 15 s after the start, and its request for the first punch hangs; punches go on
    // meanwhile.
    QList<Punch> punches = punchAndWaitForRows(rig, 2, 0);
    ASSERT_TRUE(pumpUntil([&] { return silent->connectionsAccepted() > 0; }, 30s)) << "no upload came";
    punches += punchAndWaitForRows(rig, 5, 2);
    EXPECT_TRUE(stoppedCleanlyInTime(timedStop([&] { return rig.station().stop(); })));
    EXPECT_TRUE(holdsEveryPunch(readTbvokt(rig.folder()), punches, kUnit));
    EXPECT_EQ(countPending(rig.folder()), static_cast<int>(readTbvokt(rig.folder()).size()));

    silent->close();
    silent.reset();
    WebServer server(address, scratch.filePath(QStringLiteral("records.jsonl")), {}, port);
    expectEveryRowReachesTheServer(rig, server);
}

// Ctrl-C on a station in a terminal ends it as SIGTERM does, while an upload hangs.
TEST(SlowPeers, InterruptWhileAnUploadHangs) {
    SilentListener silent(uniqueLoopbackAddress());
    StationRig rig(silent.hostPort());
    ASSERT_TRUE(rig.startStation());
    const QList<Punch> punches = punchAndWaitForRows(rig, 2, 0);
    ASSERT_TRUE(pumpUntil([&] { return silent.connectionsAccepted() > 0; }, 30s)) << "no upload came";
    ChildProcess& process = rig.station().process();
    EXPECT_TRUE(stoppedCleanlyInTime(timedStop([&] {
        ::kill(static_cast<pid_t>(process.pid()), SIGINT);
        return process.waitForExit();
    })));
    EXPECT_TRUE(holdsEveryPunch(readTbvokt(rig.folder()), punches, kUnit));
    EXPECT_EQ(countPending(rig.folder()), static_cast<int>(readTbvokt(rig.folder()).size()));
}

TEST(SlowPeers, ServerThatAnswersEachUploadIn9sWithABacklog) {
    QTemporaryDir scratch;
    WebServer server(uniqueLoopbackAddress(), scratch.filePath(QStringLiteral("records.jsonl")),
                     {QStringLiteral("--delay-ms"), QStringLiteral("9000")});
    StationRig rig(server.hostPort());
    const QList<Punch> backlog = storeBacklog(rig.folder(), 300, kUnit);
    ASSERT_TRUE(rig.startStation());

    // The first answer comes some 9 s into the first run; the second request is then on its way.
    ASSERT_TRUE(pumpUntil([&] { return server.process().countLines(QStringLiteral("POST ")) > 0; }, 45s))
        << "no upload was answered";
    QList<Punch> punches = punchAndWaitForRows(rig, 5, 0);
    EXPECT_TRUE(stoppedCleanlyInTime(timedStop([&] { return rig.station().stop(); })));
    const std::vector<TbvoktRow> rows = readTbvokt(rig.folder());
    EXPECT_TRUE(holdsEveryPunch(rows, punches, kUnit));
    EXPECT_TRUE(holdsEveryPunch(rows, backlog, kUnit));
    EXPECT_GE(static_cast<int>(rows.size()) - countPending(rig.folder()), 1) << "the answered row was not marked";
    EXPECT_TRUE(markedOnlyWhatTheServerTook(rig.folder(), server.recordedData()));

    server.restart({});
    expectEveryRowReachesTheServer(rig, server);
}

// The part that runs inside the private namespace.
void silentNameServiceInside() {
    if (const QString problem = silentNamespaceProblem(); !problem.isEmpty()) {
        FAIL() << "refusing to simulate a silent name service here: " << problem.toStdString();
    }
    SilentNameServer nameServer;
    ASSERT_TRUE(nameServer.error().isEmpty()) << nameServer.error().toStdString();
    QTemporaryDir scratch;
    const QString address = uniqueLoopbackAddress();
    WebServer server(address, scratch.filePath(QStringLiteral("records.jsonl")));
    StationRig rig(QString::fromLatin1(kServerName) + u':' + QString::number(server.port()));
    ASSERT_TRUE(rig.startStation());

    // The server checks and (had the server box turned green) the uploads ask for the name and wait.
    ASSERT_TRUE(pumpUntil([&] { return nameServer.queries() > 0; }, 30s)) << "the name was never looked up";
    QList<Punch> punches = punchAndWaitForRows(rig, 5, 0);
    pumpFor(11s);  // the next server check is waiting on the name service now
    punches += punchAndWaitForRows(rig, 3, 5);
    EXPECT_TRUE(stoppedCleanlyInTime(timedStop([&] { return rig.station().stop(); })));
    EXPECT_TRUE(holdsEveryPunch(readTbvokt(rig.folder()), punches, kUnit));

    // The name service is back: the name resolves (from the hosts file, in this namespace only).
    const QString hosts = scratch.filePath(QStringLiteral("hosts"));
    QFile file(hosts);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("127.0.0.1 localhost\n") + address.toLatin1() + ' ' + kServerName + '\n');
    file.close();
    ASSERT_EQ(::mount(QFile::encodeName(hosts).constData(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    expectEveryRowReachesTheServer(rig, server);
}

TEST(SlowPeers, NameServiceThatNeverAnswers) {
    if (!qEnvironmentVariableIsEmpty(kNamespaceMark)) {
        silentNameServiceInside();
        return;
    }
    // The same test again, in a namespace where loopback is the only network and the name server is silent.
    QTemporaryDir scratch;
    QProcess inner;
    inner.setProcessChannelMode(QProcess::MergedChannels);
    if (const QString why =
            startInSilentNamespace(inner, scratch.path(), kNamespaceMark,
                                   {QStringLiteral("--gtest_filter=SlowPeers.NameServiceThatNeverAnswers")});
        !why.isEmpty()) {
        GTEST_SKIP() << why.toStdString();
    }
    ASSERT_TRUE(inner.waitForFinished(240000));
    const QString output = QString::fromLocal8Bit(inner.readAll());
    if (inner.exitCode() != 0 && output.contains(QStringLiteral("unshare: "))) {
        GTEST_SKIP() << "no private namespace here: " << output.toStdString();
    }
    EXPECT_EQ(inner.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

TEST(SlowPeers, StandardOutputThatNobodyReads) {
    QTemporaryDir scratch;
    WebServer server(uniqueLoopbackAddress(), scratch.filePath(QStringLiteral("records.jsonl")));
    StationRig rig(server.hostPort());
    const QList<Punch> backlog = storeBacklog(rig.folder(), 300, kUnit);
    QList<Punch> punches;
    {
        const int arms = rig.sim().countOutput(QStringLiteral("op arm 1 1"));
        StalledOutputStation station(rig.folder(), scratch.filePath(QStringLiteral("stdout")));
        ASSERT_TRUE(rig.sim().waitForCount(QStringLiteral("op arm 1 1"), arms + 1, 30s)) << "no connect";
        // Enough punch lines to fill the pipe, each stored at once all the same; the uploads go on meanwhile.
        punches = punchAndWaitForRows(rig, 80, 0);
        EXPECT_TRUE(station.outputFull()) << "the station wrote too little to stall on its output";
        EXPECT_TRUE(pumpUntil([&] { return countPending(rig.folder()) == 0; }, 30s, 250ms))
            << countPending(rig.folder()) << " rows still pending";
        punches += punchAndWaitForRows(rig, 3, 80);
        EXPECT_TRUE(stoppedCleanlyInTime(timedStop([&] {
            QProcess& process = station.process();
            process.terminate();
            return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit ? process.exitCode()
                                                                                                  : -1;
        })));
    }
    const std::vector<TbvoktRow> rows = readTbvokt(rig.folder());
    EXPECT_TRUE(holdsEveryPunch(rows, punches, kUnit));
    EXPECT_TRUE(holdsEveryPunch(rows, backlog, kUnit));
    EXPECT_TRUE(markedOnlyWhatTheServerTook(rig.folder(), server.recordedData()));
    expectEveryRowReachesTheServer(rig, server);
}

}  // namespace
}  // namespace station::testing
