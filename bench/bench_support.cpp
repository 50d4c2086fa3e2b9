#include "bench_support.h"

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
    const QByteArray prefix = QByteArray(field) + ':';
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
    const auto rank = static_cast<size_t>(std::ceil(share * static_cast<double>(samples.size())));
    return samples[std::clamp<size_t>(rank, 1, samples.size()) - 1];
}

void failRun(benchmark::State& state, const QString& why) {
    state.SkipWithError(why.toStdString().c_str());
}

}  // namespace station::bench
