/*
 * Shared helpers for the benchmark programs: folders for their data, memory readings of the
 * current process, a percentile, and set-up and failure reporting. Work folders are created inside
 * the data folder, which is made on demand, so no set-up call is needed first.
 */
#include "bench_support.h"

#include "child_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>

namespace station::bench {
namespace {

qint64 statusFieldKib(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // The colon keeps a field from matching a longer one that starts with the same letters.
    const QByteArray prefix = QByteArray(field) + ':';
    // Reads until an empty line comes back, because /proc files report size 0 and an end-of-file
    // test based on size would stop at once. A blank line still holds its newline.
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith(prefix)) {
            // "VmRSS:	  123456 kB"
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

}  // namespace

QString benchDataDir() {
    QString dir = qEnvironmentVariable("STATION_BENCH_DATA");
    if (dir.isEmpty()) {
        dir = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../bench-data"));
    }
    QDir().mkpath(dir);
    return QDir(dir).absolutePath();
}

std::unique_ptr<QTemporaryDir> makeWorkFolder() {
    auto folder = std::make_unique<QTemporaryDir>(QDir(benchDataDir()).filePath(QStringLiteral("work-XXXXXX")));
    if (!folder->isValid()) {
        // qFatal ends the process, so callers can use the folder without checking it.
        qFatal("cannot create a work folder under %s", qPrintable(benchDataDir()));
    }
    return folder;
}

qint64 residentKib() {
    return statusFieldKib("VmRSS");
}

qint64 peakResidentKib() {
    return statusFieldKib("VmHWM");
}

double percentile(std::vector<double>& samples, double share) {
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    // With 5 samples, a share of 0.5 gives ceil(2.5) = 3, the third smallest, at index 2. The
    // clamp lifts a share of 0 to rank 1.
    const auto rank = static_cast<size_t>(std::ceil(share * static_cast<double>(samples.size())));
    return samples[std::clamp<size_t>(rank, 1, samples.size()) - 1];
}

void failRun(benchmark::State& state, const QString& why) {
    // This only marks the run as failed; the caller still has to leave its loop or return.
    state.SkipWithError(why.toStdString().c_str());
}

Status initBenchStation(const QString& folder, const QString& unitId, const QString& serverHost,
                        const QString& terminalAddress, const ServerCredentials& credentials) {
    const testing::ProgramRun run =
        testing::runProgram(QStringLiteral("station-setup"),
                            {QStringLiteral("init"), QStringLiteral("--dir"), folder, QStringLiteral("--unit"), unitId,
                             QStringLiteral("--server"), serverHost, QStringLiteral("--terminal"), terminalAddress,
                             QStringLiteral("--user"), credentials.userName},
                            credentials.password.toUtf8() + '\n', std::chrono::seconds(30));
    if (run.exitCode != 0) {
        return Status::error(QStringLiteral("station-setup init failed: %1").arg(run.err));
    }
    return Status::ok();
}

}  // namespace station::bench
