// What the package ships beside the programs, held to the programs: the example alert rules name only metrics that
// station-setup writes, the README shows the unit as the package installs it, and the unit is one systemd takes.

#include "child_process.h"
#include "reporting_station.h"
#include "store.h"
#include "temp_station.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace station;
using namespace station::testing;

namespace {

QString sourceFile(const char* path) {
    return QDir(QStringLiteral(STATION_SOURCE_DIR)).filePath(QString::fromLatin1(path));
}

QString readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + path.toStdString());
    }
    return QString::fromUtf8(file.readAll());
}

struct ToolRun {
    int exitCode = -1;
    QString output;  // standard output and error
};

ToolRun runTool(const QString& program, const QStringList& arguments, const QByteArray& input = {},
                const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        return {};
    }
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

// The lines of a unit file that say something: no comments, no blank lines.
QStringList unitLines(const QString& text) {
    QStringList lines;
    for (const QString& line : text.split(u'\n')) {
        if (!line.trimmed().isEmpty() && !line.startsWith(u'#')) {
            lines.append(line);
        }
    }
    return lines;
}

}  // namespace

// The rules are written against these names; a metric renamed or dropped in station-setup would leave an alert
// that never fires.
TEST(ShippedFiles, AlertRulesNameOnlyMetricsThatStationSetupWrites) {
    TempStation station;
    {
        StatusOr<std::unique_ptr<Store>> store = Store::openStore(station.folder());
        ASSERT_TRUE(store);
        ASSERT_TRUE((*store)->replaceRoster({{QStringLiteral("1"), QStringLiteral("A"), {}, {}, QStringLiteral("1")}}));
        ASSERT_TRUE((*store)->insertPunch({QStringLiteral("2026-1-1"), QStringLiteral("x")}));
    }
    ReportingStation running(station.folder());
    running.write(running.healthyReport());
    QTemporaryDir scratch;
    const QString metricsFile = scratch.filePath(QStringLiteral("attendance.prom"));
    const ProgramRun status =
        runProgram(QStringLiteral("station-setup"), {QStringLiteral("status"), QStringLiteral("--dir"),
                                                     station.folder(), QStringLiteral("--prometheus"), metricsFile});
    ASSERT_EQ(status.exitCode, 0) << status.out.toStdString() << status.err.toStdString();
    const QString metrics = readText(metricsFile);
    QSet<QString> written;
    for (const QString& line : metrics.split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.startsWith(u'#')) {
            written.insert(line.left(line.indexOf(u'{')));
        }
    }

    static const QRegularExpression name(QStringLiteral("\\battendance_station_[a-z_]+"));
    for (const char* file :
         {"docs/monitoring/attendance-station.rules.yml", "tests/monitoring/attendance-station.rules.test.yml"}) {
        SCOPED_TRACE(file);
        const QString text = readText(sourceFile(file));
        int named = 0;
        for (const QRegularExpressionMatch& match : name.globalMatch(text)) {
            ++named;
            EXPECT_TRUE(written.contains(match.captured())) << match.captured().toStdString();
        }
        EXPECT_GT(named, 10);
    }

    // The exposition as Prometheus's own linter reads it: no error, no advice.
    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    if (promtool.isEmpty()) {
        GTEST_SKIP() << "promtool is not installed (scripts/bootstrap installs it): the metrics were not linted";
    }
    const ToolRun lint = runTool(promtool, {QStringLiteral("check"), QStringLiteral("metrics")}, metrics.toUtf8());
    EXPECT_EQ(lint.exitCode, 0) << lint.output.toStdString();
    EXPECT_TRUE(lint.output.trimmed().isEmpty()) << lint.output.toStdString();
}

TEST(ShippedFiles, ReadmeShowsTheUnitThePackageInstalls) {
    const QString readme = readText(sourceFile("README.md"));
    static const QRegularExpression block(QStringLiteral("```ini\\n(\\s*\\[Unit\\]\\n[^`]*)```"));
    const QRegularExpressionMatch shown = block.match(readme);
    ASSERT_TRUE(shown.hasMatch()) << "no [Unit] block in the README";
    QStringList shownLines;
    for (const QString& line : unitLines(shown.captured(1))) {
        shownLines.append(line.trimmed());
    }
    EXPECT_EQ(shownLines, unitLines(readText(sourceFile("debian/attendance-station.user.service"))));
}

// systemd's own reading of the unit, as a user manager would load it; a unit it cannot read fully is named.
TEST(ShippedFiles, UnitIsOneSystemdReadsWithoutComplaint) {
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty()) {
        GTEST_SKIP() << "systemd-analyze is not installed";
    }
    const QString unit = readText(sourceFile("debian/attendance-station.user.service"));
    const struct {
        const char* what;
        QString text;
        bool clean;
    } cases[] = {
        {"the unit as shipped", unit, true},
        {"a service type it does not know",
         QString(unit).replace(QStringLiteral("Type=notify"), QStringLiteral("Type=notfy")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("attendance-station.service"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.text.toUtf8());
        file.close();
        // A user manager's runtime folder of its own; the manual page is checked once the package is installed.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        const ToolRun verify =
            runTool(analyze, {QStringLiteral("--user"), QStringLiteral("--man=no"), QStringLiteral("verify"), path}, {},
                    environment);
        EXPECT_EQ(verify.exitCode == 0 && verify.output.trimmed().isEmpty(), c.clean) << verify.output.toStdString();
    }
}
