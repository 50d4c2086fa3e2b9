// Upload backlog: 10,000 pending rows sent to reference-server on loopback by one AttendanceUpload run,
// each accepted row marked (and synced beside the next request), beside the raw request rate of the same HTTP
// client posting the same bodies with no store work. Each repetition measures both, one after the other, and the
// disk's own sync latency; once more on a disk whose syncs take a millisecond longer (slow_sync).
//
// Upload drain: the same 10,000 rows through the station's own path, a Timer4 tick of BackgroundUpload with its
// worker thread, until the run reports back on this (the window's) thread; every row must be accepted in that one
// run.
//
// Upload drain over HTTPS: that drain to a reference-server on TLS, with a certificate from an authority made for
// the run and the station's ca.pem naming it, beside the same drain over plain HTTP in the same repetition.

#include "attendance_upload.h"
#include "background_upload.h"
#include "bench_process.h"
#include "bench_store.h"
#include "bench_support.h"
#include "codec.h"
#include "curl_transport.h"
#include "fake_indicators.h"
#include "server_client.h"
#include "slow_sync_vfs.h"
#include "status_words.h"
#include "synthetic_office.h"
#include "test_authority.h"
#include "upload_form.h"
#include "upload_reports.h"
#include "upload_request.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>

namespace station::bench {
namespace {

constexpr int kBacklog = 10000;

std::vector<StoredPunch> backlogRows() {
    return officeBacklogRows(kBacklog);
}

// One reference-server for the whole run, with credentials made up for this run only; on HTTPS with a certificate
// for 127.0.0.1 from an authority of the run's own.
struct UploadServer {
    std::unique_ptr<QTemporaryDir> folder = makeWorkFolder();
    ServerCredentials credentials{QStringLiteral("bench"),
                                  QString::number(QRandomGenerator::system()->generate64(), 36)};
    std::unique_ptr<BenchProcess> process;
    QString host;    // "127.0.0.1:PORT"
    QString caFile;  // on HTTPS: the authority's certificate, the station's ca.pem
    QString error;

    explicit UploadServer(bool tls = false) {
        const QString passwordFile = folder->filePath(QStringLiteral("password"));
        QFile file(passwordFile);
        if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner) ||
            file.write((credentials.userName + u':' + credentials.password).toUtf8()) < 0) {
            error = QStringLiteral("cannot write %1").arg(passwordFile);
            return;
        }
        file.close();
        QStringList arguments{QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),       QStringLiteral("--port"),
                              QStringLiteral("0"),        QStringLiteral("--password-file"), passwordFile};
        if (tls) {
            try {
                const testing::TestAuthority authority(folder->path());
                const testing::TestAuthority::Issued issued =
                    authority.issue(QStringLiteral("server"), {QStringLiteral("IP:127.0.0.1")});
                caFile = authority.caFile();
                arguments << QStringLiteral("--tls-cert") << issued.certificateFile << QStringLiteral("--tls-key")
                          << issued.keyFile;
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
                return;
            }
        }
        process = std::make_unique<BenchProcess>(programPath(QStringLiteral("reference-server")), arguments);
        const std::optional<BenchProcess::Line> listening =
            process->waitForLine(QStringLiteral("listening "), std::chrono::seconds(10));
        if (!listening) {
            error = QStringLiteral("reference-server did not start: %1").arg(process->standardError());
            return;
        }
        host = listening->text.mid(QStringLiteral("listening ").size()).trimmed();
    }
};

UploadServer& uploadServer() {
    static UploadServer server;
    return server;
}

UploadServer& httpsUploadServer() {
    static UploadServer server(true);
    return server;
}

// One Timer4 tick of the station's upload on a fresh copy of the backlog, until its run reports back; its seconds.
StatusOr<double> drainOnce(const QString& cachedStore, const Settings& settings, const ServerCredentials& credentials) {
    const std::unique_ptr<QTemporaryDir> folder = makeWorkFolder();
    if (Status status = copyStoreInto(cachedStore, folder->path()); !status) {
        return status;
    }
    testing::FakeIndicators indicators;
    indicators.showServer(true);
    CountingLog log;
    BackgroundUpload upload(folder->path(), settings, credentials, indicators, log);
    bool finished = false;
    QObject::connect(&upload, &BackgroundUpload::runFinished, [&finished] { finished = true; });

    const Clock::time_point start = Clock::now();
    upload.onTick();
    while (!finished && Clock::now() - start < std::chrono::seconds(120)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    const double seconds = secondsBetween(start, Clock::now());

    StatusOr<qint64> pending = countRows(folder->path(), "SELECT count(*) FROM tbvokt WHERE jml = 0");
    if (!finished || !pending || *pending != 0 || log.lines != 0) {
        return Status::error(QStringLiteral("%1 rows still pending after one run (%2): %3")
                                 .arg(pending ? *pending : -1)
                                 .arg(finished ? QStringLiteral("ended") : QStringLiteral("not ended"), log.lastLine));
    }
    return seconds;
}

// The requests ServerClient makes for the rows, built once, so that the reference times the transport alone.
QList<HttpRequest> rawRequests(const QString& host, const ServerCredentials& credentials) {
    QList<HttpRequest> requests;
    const QByteArray authorization =
        "Basic " + (credentials.userName.toUtf8() + ':' + credentials.password.toUtf8()).toBase64();
    for (const StoredPunch& row : backlogRows()) {
        HttpRequest request;
        request.method = "POST";
        request.url = "http://" + host.toUtf8() + kUploadPath;
        request.headers = {{"cache-control", "no-cache"},
                           {"content-type", "application/x-www-form-urlencoded"},
                           {"authorization", authorization}};
        request.body = uploadFormBody(std::get<RecordedPunch>(readStoredForm(row.data))).toUtf8();
        requests.append(request);
    }
    return requests;
}

// The backlog's drain against the raw request rate; with `slowSyncMs`, on a disk whose every sync takes that much
// more (slow_sync). The disk's own sync latency is printed beside it.
void uploadBacklog(benchmark::State& state, double slowSyncMs) {
    UploadServer& server = uploadServer();
    if (!server.error.isEmpty()) {
        failRun(state, server.error);
        return;
    }
    StatusOr<QString> cached = cachedStore(QStringLiteral("upload-backlog"), 0, backlogRows);
    if (!cached) {
        failRun(state, describeStatus(cached.status()));
        return;
    }
    const Settings settings{kBenchUnitId, server.host, QStringLiteral("127.0.0.1")};
    const QList<HttpRequest> requests = rawRequests(server.host, server.credentials);

    for (auto _ : state) {
        const std::unique_ptr<QTemporaryDir> folder = makeWorkFolder();
        if (Status status = copyStoreInto(*cached, folder->path()); !status) {
            failRun(state, describeStatus(status));
            break;
        }
        CurlTransport transport;
        ServerClient client(transport, settings, server.credentials);
        CountingLog log;
        AttendanceUpload upload(folder->path(), client);
        UploadReports reports(log);

        const double diskSyncMs = measureSyncLatencyMs(folder->path());
        slow_sync::install();
        slow_sync::setExtraDelay(std::chrono::microseconds(static_cast<qint64>(slowSyncMs * 1000)));
        slow_sync::resetFigures();
        Clock::time_point start = Clock::now();
        reports.report(upload.runUpload());
        const double uploadSeconds = secondsBetween(start, Clock::now());
        const int syncs = slow_sync::syncs();
        const double meanSyncMs = slow_sync::meanSyncMs();
        slow_sync::setExtraDelay(std::chrono::microseconds(0));

        StatusOr<qint64> pending = countRows(folder->path(), "SELECT count(*) FROM tbvokt WHERE jml = 0");
        if (!pending || *pending != 0 || log.lines != 0) {
            failRun(state, QStringLiteral("%1 rows still pending after the upload: %2")
                               .arg(pending ? *pending : -1)
                               .arg(log.lastLine));
            break;
        }

        CurlTransport rawTransport;
        bool allAccepted = true;
        start = Clock::now();
        for (const HttpRequest& request : requests) {
            StatusOr<HttpReply> reply = rawTransport.send(request);
            allAccepted =
                allAccepted && reply && reply->status == 200 && isAcceptedReply(QString::fromUtf8(reply->body));
        }
        const double rawSeconds = secondsBetween(start, Clock::now());
        if (!allAccepted) {
            failRun(state, QStringLiteral("the server did not accept every raw request"));
            break;
        }

        state.SetIterationTime(uploadSeconds);
        state.counters["upload_rows_per_s"] = kBacklog / uploadSeconds;
        state.counters["raw_requests_per_s"] = kBacklog / rawSeconds;
        state.counters["upload_vs_raw"] = rawSeconds / uploadSeconds;
        state.counters["disk_sync_ms"] = diskSyncMs;
        state.counters["store_sync_ms"] = meanSyncMs;
        state.counters["store_syncs"] = syncs;
    }
}

void BM_UploadBacklog(benchmark::State& state) {
    uploadBacklog(state, 0);
}
BENCHMARK(BM_UploadBacklog)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The same on a disk whose syncs take a millisecond more than this one's.
void BM_UploadBacklogSlowDisk(benchmark::State& state) {
    uploadBacklog(state, 1.0);
}
BENCHMARK(BM_UploadBacklogSlowDisk)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_UploadDrain(benchmark::State& state) {
    UploadServer& server = uploadServer();
    if (!server.error.isEmpty()) {
        failRun(state, server.error);
        return;
    }
    StatusOr<QString> cached = cachedStore(QStringLiteral("upload-backlog"), 0, backlogRows);
    if (!cached) {
        failRun(state, describeStatus(cached.status()));
        return;
    }
    const Settings settings{kBenchUnitId, server.host, QStringLiteral("127.0.0.1")};
    for (auto _ : state) {
        const StatusOr<double> seconds = drainOnce(*cached, settings, server.credentials);
        if (!seconds) {
            failRun(state, describeStatus(seconds.status()));
            break;
        }
        state.SetIterationTime(*seconds);
        state.counters["drain_seconds"] = *seconds;
        state.counters["drain_rows_per_s"] = kBacklog / *seconds;
    }
}
BENCHMARK(BM_UploadDrain)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The same drain to an HTTPS server and to a plain one, one after the other in every repetition, so that both meet
// the machine in the same state. One kept connection carries the run, so TLS costs one handshake and the
// encryption of each request, not a handshake per row.
void BM_UploadDrainHttps(benchmark::State& state) {
    UploadServer& plain = uploadServer();
    UploadServer& tls = httpsUploadServer();
    for (const UploadServer* server : {&plain, &tls}) {
        if (!server->error.isEmpty()) {
            failRun(state, server->error);
            return;
        }
    }
    StatusOr<QString> cached = cachedStore(QStringLiteral("upload-backlog"), 0, backlogRows);
    if (!cached) {
        failRun(state, describeStatus(cached.status()));
        return;
    }
    const Settings plainSettings{kBenchUnitId, plain.host, QStringLiteral("127.0.0.1")};
    const Settings tlsSettings{kBenchUnitId, QStringLiteral("https://") + tls.host, QStringLiteral("127.0.0.1"),
                               tls.caFile};
    for (auto _ : state) {
        const StatusOr<double> overHttp = drainOnce(*cached, plainSettings, plain.credentials);
        const StatusOr<double> overHttps = drainOnce(*cached, tlsSettings, tls.credentials);
        if (!overHttp || !overHttps) {
            failRun(state, describeStatus((overHttp ? overHttps : overHttp).status()));
            break;
        }
        state.SetIterationTime(*overHttps);
        state.counters["https_drain_seconds"] = *overHttps;
        state.counters["http_drain_seconds"] = *overHttp;
        state.counters["https_drain_rows_per_s"] = kBacklog / *overHttps;
        state.counters["https_vs_http"] = *overHttps / *overHttp;
    }
}
BENCHMARK(BM_UploadDrainHttps)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace station::bench
