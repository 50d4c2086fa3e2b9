// The upload beside the window: the tick on the test's (the window's) thread, the run on the worker's.

#include "background_upload.h"

#include "attendance_record.h"
#include "db_probe.h"
#include "event_loop.h"
#include "fake_clock.h"
#include "fake_indicators.h"
#include "server_client.h"
#include "silent_listener.h"
#include "store.h"
#include "temp_station.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace station {
namespace {

using namespace std::chrono_literals;
using testing::spinFor;
using testing::spinUntil;

// A server the test holds: each request waits until released (or the station stops), then gets the script's
// answer. Shared with the test; the worker owns the transport that points at it.
struct HeldServer {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool answers = true;  // false: no reply at all, no connection taken
    QByteArray body = "true";
    int status = 200;
    bool takesConnections = false;  // what a probe finds
    int probes = 0;
    QList<QByteArray> bodies;
    QList<QByteArray> authorizations;
    QList<Qt::HANDLE> threads;

    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    int requests() {
        std::lock_guard lock(mutex);
        return static_cast<int>(bodies.size());
    }
};

class HeldTransport : public HttpTransport {
public:
    // `abort` is the upload's signal that cuts a request in flight.
    HeldTransport(HeldServer& server, const StopSignal& abort) : m_server(server), m_stop(abort) {}

    StatusOr<HttpReply> send(const HttpRequest& request) override {
        std::unique_lock lock(m_server.mutex);
        m_server.bodies.append(request.body);
        for (const auto& [name, value] : request.headers) {
            if (name == "authorization") {
                m_server.authorizations.append(value);
            }
        }
        m_server.threads.append(QThread::currentThreadId());
        m_server.changed.notify_all();
        while (!m_server.open && !m_stop.raised()) {
            m_server.changed.wait_for(lock, 10ms);
        }
        if (m_stop.raised()) {
            return Status::error(QStringLiteral("Server tidak menjawab (simulasi)"), Status::Kind::NoReply);
        }
        if (!m_server.answers) {
            // As a server that takes no connection: the request never reached it.
            return Status::noReply().because(HttpCause::ConnectFailed);
        }
        return HttpReply{m_server.status, m_server.body, {}};
    }
    Status probe(const HttpRequest&) override {
        std::lock_guard lock(m_server.mutex);
        ++m_server.probes;
        return m_server.takesConnections
                   ? Status::ok()
                   : Status::error(QStringLiteral("tidak ada koneksi (simulasi)"), Status::Kind::NoReply);
    }

private:
    HeldServer& m_server;
    const StopSignal& m_stop;
};

// A log that notes the thread each line came on.
struct ThreadLog : ActivityLog {
    void appendLogLine(const QString& text, bool) override {
        lines.append(text);
        threads.append(QThread::currentThread());
    }
    void focusActivityLog() override {}
    QStringList lines;
    QList<QThread*> threads;
};

class BackgroundUploadTest : public ::testing::Test {
protected:
    BackgroundUploadTest() { indicators.showServer(true); }

    qint64 store(int minute) {
        auto opened = Store::openStore(station.folder());
        EXPECT_TRUE(opened.isOk());
        const StoredPunch row = *buildRealtimePunch({QStringLiteral("7"), {2026, 3, 7, 8, minute, 9}, "U1"});
        EXPECT_TRUE((*opened)->insertPunch(row).isOk());
        return *(*opened)->lastRowId();
    }
    std::unique_ptr<BackgroundUpload> makeUpload(const QString& serverHost = QStringLiteral("server.test"),
                                                 const Clock& clock = Clock::system()) {
        return std::make_unique<BackgroundUpload>(
            station.folder(), Settings{QStringLiteral("U1"), serverHost, QStringLiteral("127.0.0.1")},
            ServerCredentials{QStringLiteral("stasiun"), QStringLiteral("sandi")}, indicators, log,
            [this](const StopSignal& stop) { return std::make_unique<HeldTransport>(server, stop); }, clock);
    }

    testing::TempStation station;
    testing::FakeIndicators indicators;
    ThreadLog log;
    HeldServer server;
};

TEST_F(BackgroundUploadTest, TickStartsARunBesideTheWindowAndATickWhileItRunsDoesNothing) {
    const qint64 first = store(1);
    const qint64 second = store(2);
    auto upload = makeUpload();
    int finished = 0;
    QObject::connect(upload.get(), &BackgroundUpload::runFinished, [&] { ++finished; });

    upload->onTick();
    ASSERT_TRUE(upload->isRunning());
    ASSERT_TRUE(spinUntil([&] { return server.requests() == 1; }));
    EXPECT_NE(server.threads[0], QThread::currentThreadId()) << "the request waited on the window's thread";
    // A row stored meanwhile waits for the next run; a tick meanwhile does nothing.
    const qint64 later = store(3);
    upload->onTick();
    spinFor(100ms);
    EXPECT_EQ(server.requests(), 1);

    server.release();
    ASSERT_TRUE(spinUntil([&] { return finished == 1; }));
    EXPECT_FALSE(upload->isRunning());
    EXPECT_EQ(server.requests(), 2);
    QMap<qint64, int> jml = testing::jmlById(station.folder());
    EXPECT_EQ(jml.value(first), 1);
    EXPECT_EQ(jml.value(second), 1);
    EXPECT_EQ(jml.value(later), 0);

    upload->onTick();
    ASSERT_TRUE(spinUntil([&] { return finished == 2; }));
    EXPECT_EQ(testing::jmlById(station.folder()).value(later), 1);
    EXPECT_EQ(server.requests(), 3) << "each row once";
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST_F(BackgroundUploadTest, ServerIndicatorGatesTheTick) {
    store(1);
    server.release();
    auto upload = makeUpload();
    for (const Reach shown : {Reach::Unknown, Reach::Down}) {
        indicators.shown.server.reach = shown;
        upload->onTick();
        EXPECT_FALSE(upload->isRunning()) << static_cast<int>(shown);
    }
    spinFor(100ms);
    EXPECT_EQ(server.requests(), 0);
    // With the database gone, a tick that opened anything would report it.
    ASSERT_TRUE(QFile::remove(station.filePath(QString::fromLatin1(kStoreFile))));
    upload->onTick();
    spinFor(100ms);
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST_F(BackgroundUploadTest, ReportsReachTheLogOnTheWindowsThread) {
    store(1);
    server.answers = false;
    server.release();
    auto upload = makeUpload();
    upload->onTick();
    ASSERT_TRUE(spinUntil([&] { return !upload->isRunning(); }));
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].contains(QStringLiteral("Pengiriman presensi ke server gagal")))
        << log.lines[0].toStdString();
    EXPECT_EQ(log.threads[0], QThread::currentThread());
}

// The run's state lives on between runs: a server that keeps refusing is told of once, and once when it takes
// punches again, each line on the window's thread.
TEST_F(BackgroundUploadTest, RefusalIsToldOnceOverRunsAndRecoveryOnce) {
    const qint64 id = store(1);
    server.body = "ditolak";
    server.release();
    FakeClock clock;
    auto upload = makeUpload(QStringLiteral("server.test"), clock);
    int finished = 0;
    QObject::connect(upload.get(), &BackgroundUpload::runFinished, [&] { ++finished; });
    for (int run = 1; run <= 3; ++run) {
        clock.advance(DeliveryPolicy::kRowMaxStep);  // each tick comes once the refused row is due again
        upload->onTick();
        ASSERT_TRUE(spinUntil([&] { return finished == run; }));
    }
    EXPECT_EQ(server.requests(), 3);
    EXPECT_EQ(testing::jmlById(station.folder()).value(id), 0);
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].startsWith(QStringLiteral("Server tidak menerima presensi (jawaban \"ditolak\").")))
        << log.lines[0].toStdString();

    {
        std::lock_guard lock(server.mutex);
        server.body = "true";
    }
    for (int run = 4; run <= 5; ++run) {
        clock.advance(DeliveryPolicy::kRowMaxStep);
        upload->onTick();
        ASSERT_TRUE(spinUntil([&] { return finished == run; }));
    }
    EXPECT_EQ(testing::jmlById(station.folder()).value(id), 1);
    ASSERT_EQ(log.lines.size(), 2);
    EXPECT_EQ(log.lines[1], QStringLiteral("Server menerima presensi lagi, pengiriman presensi berjalan."));
    for (QThread* thread : log.threads) {
        EXPECT_EQ(thread, QThread::currentThread());
    }
}

// A request that does not end within the grace is cut: nothing is marked, nothing is said, and the stop is prompt.
TEST_F(BackgroundUploadTest, StopCutsARequestPastItsGraceAndMarksNothing) {
    const qint64 id = store(1);
    auto upload = makeUpload();
    upload->onTick();
    ASSERT_TRUE(spinUntil([&] { return server.requests() == 1; }));
    QElapsedTimer timer;
    timer.start();
    upload->stop();
    EXPECT_LT(timer.elapsed(), BackgroundUpload::kStopGrace.count() + 500);
    upload->onTick();
    spinFor(100ms);
    EXPECT_EQ(server.requests(), 1);
    EXPECT_EQ(testing::jmlById(station.folder()).value(id), 0);
    EXPECT_TRUE(log.lines.isEmpty());
}

// The grace runs from the stop's request: one spent while the rest of the station stopped is not given again.
TEST_F(BackgroundUploadTest, TheGraceRunsFromTheStopsRequest) {
    const qint64 id = store(1);
    FakeClock clock;
    auto upload = makeUpload(QStringLiteral("server.test"), clock);
    upload->onTick();
    ASSERT_TRUE(spinUntil([&] { return server.requests() == 1; }));
    upload->requestStop();
    clock.advance(BackgroundUpload::kStopGrace);
    QElapsedTimer timer;
    timer.start();
    upload->stop();
    EXPECT_LT(timer.elapsed(), BackgroundUpload::kStopGrace.count() / 2) << "the grace was given twice";
    EXPECT_EQ(testing::jmlById(station.folder()).value(id), 0);
    EXPECT_TRUE(log.lines.isEmpty());
}

// The same through libcurl against a server that accepts and never answers.
TEST_F(BackgroundUploadTest, StopAbortsARealRequestThatHangs) {
    const qint64 id = store(1);
    testing::SilentListener silent;
    BackgroundUpload upload(station.folder(), Settings{QStringLiteral("U1"), silent.hostPort(), QString()},
                            ServerCredentials{QStringLiteral("stasiun"), QStringLiteral("sandi")}, indicators, log);
    upload.onTick();
    ASSERT_TRUE(spinUntil([&] { return silent.connectionsAccepted() > 0; }));
    spinFor(200ms);
    QElapsedTimer timer;
    timer.start();
    upload.stop();
    EXPECT_LT(timer.elapsed(), BackgroundUpload::kStopGrace.count() + 1500);
    EXPECT_EQ(testing::jmlById(station.folder()).value(id), 0);
    EXPECT_TRUE(log.lines.isEmpty());
}

// A request the server answers within the grace ends as it would: its row is marked, so that a punch the server
// has taken is never sent again after the restart, and the next row is not sent.
TEST_F(BackgroundUploadTest, StopLetsTheRequestInFlightFinishAndMarksIt) {
    const qint64 first = store(1);
    const qint64 second = store(2);
    auto upload = makeUpload();
    upload->onTick();
    ASSERT_TRUE(spinUntil([&] { return server.requests() == 1; }));
    std::thread answer([this] {
        std::this_thread::sleep_for(300ms);
        server.release();
    });
    upload->stop();
    answer.join();
    const QMap<qint64, int> jml = testing::jmlById(station.folder());
    EXPECT_EQ(jml.value(first), 1);
    EXPECT_EQ(jml.value(second), 0);
    EXPECT_EQ(server.requests(), 1);
}

// A stored punch starts a run at once, without waiting for the tick; one stored while a run goes is taken by a run
// right after it.
TEST_F(BackgroundUploadTest, APunchStartsARunAtOnceAndOneDuringARunIsTakenRightAfter) {
    const qint64 first = store(1);
    auto upload = makeUpload();
    int finished = 0;
    QObject::connect(upload.get(), &BackgroundUpload::runFinished, [&] { ++finished; });
    upload->requestRun();
    ASSERT_TRUE(spinUntil([&] { return server.requests() == 1; }));
    const qint64 second = store(2);
    upload->requestRun();  // the run that goes started before this row
    server.release();
    ASSERT_TRUE(spinUntil([&] { return finished == 2; }));
    const QMap<qint64, int> jml = testing::jmlById(station.folder());
    EXPECT_EQ(jml.value(first), 1);
    EXPECT_EQ(jml.value(second), 1);
    EXPECT_EQ(server.requests(), 2);
    // Behind a red indicator nothing goes.
    store(3);
    indicators.showServer(false);
    upload->requestRun();
    EXPECT_FALSE(upload->isRunning());
}

// While the server fails or refuses, every request is one more failure: a stored punch starts nothing, a tick
// within the back-off sends nothing, each run past it one request whatever the backlog, and a server that does not
// answer is probed until it takes a connection again, which starts a run at once.
TEST_F(BackgroundUploadTest, AFailingServerGetsOneRequestPerTickAndIsProbedBackAtOnce) {
    for (int minute = 1; minute <= 5; ++minute) {
        store(minute);
    }
    {
        std::lock_guard lock(server.mutex);
        server.open = true;
        server.status = 503;
    }
    FakeClock clock;
    auto upload = makeUpload(QStringLiteral("server.test"), clock);
    int finished = 0;
    QObject::connect(upload.get(), &BackgroundUpload::runFinished, [&] { ++finished; });
    upload->onTick();
    ASSERT_TRUE(spinUntil([&] { return finished == 1; }));
    EXPECT_EQ(server.requests(), 1) << "a refusing server gets one request per run";
    store(6);
    upload->requestRun();
    EXPECT_FALSE(upload->isRunning()) << "a punch stored while the server refuses waits for the tick";
    upload->onTick();
    EXPECT_FALSE(upload->isRunning()) << "a tick within the back-off sends nothing";
    clock.advance(DeliveryPolicy::kServiceMaxStep * 2);
    upload->onTick();
    ASSERT_TRUE(spinUntil([&] { return finished == 2; }));
    EXPECT_EQ(server.requests(), 2);
    clock.advance(DeliveryPolicy::kServiceMaxStep * 2);

    // Now it does not answer at all: the run ends at its first request, and a probe every interval looks for it.
    {
        std::lock_guard lock(server.mutex);
        server.answers = false;
    }
    upload->onTick();
    ASSERT_TRUE(spinUntil([&] { return finished == 3; }));
    EXPECT_EQ(server.requests(), 3);
    ASSERT_TRUE(spinUntil([&] { return server.probes >= 1; }, BackgroundUpload::kProbeInterval + 2s));
    EXPECT_EQ(server.requests(), 3) << "a probe sends no request";
    {
        std::lock_guard lock(server.mutex);
        server.answers = true;
        server.status = 200;
        server.takesConnections = true;
    }
    // Back: the next probe finds it and every waiting punch goes, with no tick.
    ASSERT_TRUE(spinUntil([&] { return finished == 4; }, BackgroundUpload::kProbeInterval + 2s));
    EXPECT_EQ(testing::querySql(station.folder(), "SELECT count(*) FROM tbvokt WHERE jml = 0"), QStringList{"0"});
}

QByteArray basic(const char* userPass) {
    return QByteArrayLiteral("Basic ") + QByteArray(userPass).toBase64();
}

// New credentials hold for every later request and start a run at once, whatever back-off the runs were in: the
// server refusing the old ones, or a run going with them.
TEST_F(BackgroundUploadTest, NewCredentialsStartARunWhateverTheBackOff) {
    const qint64 id = store(1);
    {
        std::lock_guard lock(server.mutex);
        server.status = 401;
        server.body = "Unauthorized";
    }
    auto upload = makeUpload();
    int finished = 0;
    QObject::connect(upload.get(), &BackgroundUpload::runFinished, [&] { ++finished; });
    upload->onTick();
    ASSERT_TRUE(spinUntil([&] { return server.requests() == 1; }));
    // Changed while the old ones are on their way: that run's refusal says nothing of the new ones, which go next.
    upload->credentialsChanged({QStringLiteral("stasiun"), QStringLiteral("baru")});
    EXPECT_EQ(server.requests(), 1);
    server.release();
    ASSERT_TRUE(spinUntil([&] { return finished == 2; }));
    ASSERT_EQ(server.requests(), 2);
    EXPECT_EQ(server.authorizations[0], basic("stasiun:sandi"));
    EXPECT_EQ(server.authorizations[1], basic("stasiun:baru"));
    upload->requestRun();
    EXPECT_FALSE(upload->isRunning()) << "refused, a stored punch waits for the tick";

    {
        std::lock_guard lock(server.mutex);
        server.status = 200;
        server.body = "true";
    }
    upload->credentialsChanged({QStringLiteral("kantor"), QStringLiteral("lagi")});
    EXPECT_TRUE(upload->isRunning()) << "new credentials wait for no tick";
    ASSERT_TRUE(spinUntil([&] { return finished == 3; }));
    ASSERT_EQ(server.requests(), 3);
    EXPECT_EQ(server.authorizations[2], basic("kantor:lagi"));
    EXPECT_EQ(testing::jmlById(station.folder()).value(id), 1);
}

}  // namespace
}  // namespace station
