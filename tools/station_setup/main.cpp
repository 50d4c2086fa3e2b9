// station-setup: prepares a station folder (the three scrambled settings files, the database, the server
// credentials), shows what a folder holds, and how the station on it is doing.

#include "ca_certificates.h"
#include "codec.h"
#include "credentials.h"
#include "log_box.h"
#include "log_download.h"
#include "operator_prompt.h"
#include "roster_reader.h"
#include "server_address.h"
#include "settings.h"
#include "station_health.h"
#include "station_lock.h"
#include "store.h"
#include "terminal_factory.h"
#include "terminal_link.h"
#include "terminal_messages.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextStream>

#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>

using namespace station;

namespace {

QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

int fail(const QString& message) {
    std::fprintf(stderr, "station-setup: %s\n", message.toLocal8Bit().constData());
    return 1;
}

// The password never travels on the command line, where other users could read it in the process list.
std::optional<QString> readPassword(const QString& userName) {
    const bool interactive = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (interactive) {
        std::fprintf(stderr, "Password for %s: ", userName.toLocal8Bit().constData());
        std::fflush(stderr);
        ::tcgetattr(STDIN_FILENO, &saved);
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QByteArray line = input.readLine();
    if (interactive) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fprintf(stderr, "\n");
    }
    if (line.endsWith('\n')) {
        line.chop(1);
    }
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    return QString::fromUtf8(line);
}

int init(const QCommandLineParser& parser, const QString& folder) {
    struct Value {
        const char* option;
        const char* file;
    };
    const Value values[] = {{"unit", kUnitIdFile}, {"server", kServerHostFile}, {"terminal", kTerminalIpFile}};
    for (const Value& v : values) {
        if (!parser.isSet(QString::fromLatin1(v.option))) {
            return fail(QStringLiteral("init needs --%1").arg(QString::fromLatin1(v.option)));
        }
    }
    // The station reads the address by the same rule when it starts, and would refuse to start.
    const StatusOr<ServerAddress> server = ServerAddress::parse(parser.value(QStringLiteral("server")));
    if (!server) {
        return fail(server.status().message());
    }
    std::optional<QByteArray> authority;
    if (parser.isSet(QStringLiteral("ca"))) {
        if (!server->isTls()) {
            return fail(QStringLiteral("--ca is for an https:// server; a plain HTTP server has no certificate"));
        }
        const QString caSource = parser.value(QStringLiteral("ca"));
        if (StatusOr<QList<CaCertificate>> read = readCaCertificates(caSource); !read) {
            return fail(read.status().message());
        }
        QFile source(caSource);
        if (!source.open(QIODevice::ReadOnly)) {
            return fail(QStringLiteral("cannot read %1: %2").arg(caSource, source.errorString()));
        }
        authority = source.readAll();
    }
    // A record text joins its pieces with "|", and the upload sends only a record that splits into exactly four:
    // every punch of a station whose unit id held one would stay pending for good.
    if (parser.value(QStringLiteral("unit")).contains(u'|')) {
        return fail(QStringLiteral("a unit id cannot contain '|', which separates the pieces of an attendance record"));
    }
    if (!QDir().mkpath(folder)) {
        return fail(QStringLiteral("cannot create the folder %1").arg(folder));
    }
    if (!parser.isSet(QStringLiteral("force"))) {
        QStringList existing;
        for (const Value& v : values) {
            if (QFile::exists(QDir(folder).filePath(QString::fromLatin1(v.file)))) {
                existing.append(QString::fromLatin1(v.file));
            }
        }
        if (authority && QFile::exists(QDir(folder).filePath(QString::fromLatin1(kServerCaFile)))) {
            existing.append(QString::fromLatin1(kServerCaFile));
        }
        if (!existing.isEmpty()) {
            return fail(QStringLiteral("%1 already holds %2; use --force to replace the settings")
                            .arg(folder, existing.join(QStringLiteral(", "))));
        }
    }
    std::optional<QString> password;
    if (parser.isSet(QStringLiteral("user"))) {
        if (parser.value(QStringLiteral("user")).contains(u':')) {
            return fail(QStringLiteral("a user name for Basic authorization cannot contain ':'"));
        }
        password = readPassword(parser.value(QStringLiteral("user")));
        if (!password) {
            return fail(QStringLiteral("cannot read the password from standard input"));
        }
    }

    for (const Value& v : values) {
        if (Status status =
                writeSettingFile(folder, QString::fromLatin1(v.file), parser.value(QString::fromLatin1(v.option)));
            !status) {
            return fail(status.message());
        }
    }
    const QString database = QDir(folder).filePath(QString::fromLatin1(kStoreFile));
    if (QFile::exists(database)) {
        out() << "kept the existing database " << database << Qt::endl;
    } else if (Status status = Store::createStoreFile(folder); !status) {
        return fail(status.message());
    } else {
        out() << "created the database " << database << Qt::endl;
    }
    const QString caPath = QDir(folder).filePath(QString::fromLatin1(kServerCaFile));
    if (authority) {
        QSaveFile file(caPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(*authority) != authority->size() || !file.commit()) {
            return fail(QStringLiteral("cannot write %1: %2").arg(caPath, file.errorString()));
        }
        out() << "wrote the server's authority " << caPath << Qt::endl;
    } else if (QFile::exists(caPath)) {
        out() << "kept the existing " << caPath
              << (server->isTls() ? QStringLiteral(": the server's certificate must come from its authority, not "
                                                   "from one of the system's store; remove it to use the system's")
                                  : QStringLiteral(": not used with a plain HTTP server"))
              << Qt::endl;
    }
    if (password) {
        if (Status status = writeCredentials(folder, {parser.value(QStringLiteral("user")), *password}); !status) {
            return fail(status.message());
        }
        out() << "wrote the server credentials (owner-only)" << Qt::endl;
    }
    out() << "station folder ready: " << folder << Qt::endl;
    return 0;
}

// Loads a roster document (the web service's roster format, or just its item elements) into tbpegawai, so a station can
// show names before its first refresh from the server.
int importRoster(const QCommandLineParser& parser, const QString& folder) {
    if (!parser.isSet(QStringLiteral("file"))) {
        return fail(QStringLiteral("roster needs --file FILE"));
    }
    QFile file(parser.value(QStringLiteral("file")));
    if (!file.open(QIODevice::ReadOnly)) {
        return fail(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
    }
    QByteArray content = file.readAll();
    if (content.trimmed().startsWith("<item")) {
        content = "<xml>" + content + "</xml>";  // bare item elements, as reference-server serves them
    }
    const RosterReading roster = readRoster(content);
    if (!roster.holdsRoster()) {
        return fail(QStringLiteral("%1 is not a roster document with at least one item").arg(file.fileName()));
    }
    StatusOr<std::unique_ptr<Store>> store = Store::openStore(folder);
    if (!store) {
        return fail(store.status().message());
    }
    if (Status status = (*store)->replaceRoster(roster.entries); !status) {
        return fail(status.message());
    }
    out() << "roster replaced: " << roster.entries.size() << " employees" << Qt::endl;
    return 0;
}

// The operator of a command line: every question is answered yes, every message, log line and progress printed.
class ConsoleOperator : public OperatorPrompt, public ActivityLog, public ProgressView {
public:
    bool ask(const QString& question) override {
        out() << "? " << question << " yes" << Qt::endl;
        return true;
    }
    void inform(const QString& message) override { out() << message << Qt::endl; }
    void appendLogLine(const QString& text, bool) override { out() << text << Qt::endl; }
    void focusActivityLog() override {}
    void begin(const QString& text, std::function<void()>) override { out() << text << Qt::endl; }
    void update(const QString& text, qint64, qint64) override { out() << text << Qt::endl; }
    void end() override {}
};

// Downloads the terminal's stored log into the station's database, as the station's "Ambil Presensi Mesin FP"
// button does, and with --clear then clears it as "Hapus Presensi Mesin FP" does (only after a complete download).
int download(const QCommandLineParser& parser, const QString& folder) {
    // The station and this command would take the terminal's one connection from each other.
    const StationLock lock = StationLock::tryLock(folder);
    if (lock.state() == StationLock::State::HeldElsewhere) {
        return fail(
            QStringLiteral("the station is running on %1%2; use its buttons instead")
                .arg(folder, lock.holderPid() > 0 ? QStringLiteral(" (PID %1)").arg(lock.holderPid()) : QString()));
    }
    if (!lock.isLocked()) {
        return fail(QStringLiteral("cannot lock the station folder: %1").arg(lock.failure()));
    }
    StatusOr<Settings> settings = loadSettings(folder);
    if (!settings) {
        return fail(settings.status().message());
    }
    // The same work as the station's, on the same link beside this thread; the event loop runs until it ends.
    TerminalLink link([](const StopSignal& stop) { return makeTcpTerminal(&stop); });
    ConsoleOperator console;
    LogDownload downloader(folder, *settings, link, console, console, console);
    int exitCode = 1;
    QEventLoop loop;
    QObject::connect(&downloader, &LogDownload::finished, &loop, [&](bool done) {
        exitCode = done ? 0 : 1;
        loop.quit();
    });
    QObject::connect(&link, &TerminalLink::connected, &loop, [&](const TerminalStatus& status) {
        if (!status) {
            exitCode = fail(QStringLiteral("cannot connect to the terminal at %1:%2: %3")
                                .arg(settings->terminalIp)
                                .arg(kTerminalPort)
                                .arg(describeTerminalStatus(status)));
            loop.quit();
        } else if (parser.isSet(QStringLiteral("clear"))) {
            downloader.downloadAndClearLog();
        } else {
            downloader.downloadLog();
        }
    });
    link.connectTerminal(settings->terminalIp);
    loop.exec();
    link.stop();
    return exitCode;
}

// What a folder's settings files and credentials hold, as show and status print them.
struct FolderSettings {
    struct Value {
        const char* name;
        const char* file;
        StatusOr<QString> value;
    };
    std::vector<Value> values;
    std::optional<StatusOr<ServerAddress>> server;              // when node1.txt could be read
    QString caFile;                                             // its path
    std::optional<StatusOr<QList<CaCertificate>>> authorities;  // when the folder holds ca.pem
    CredentialsLoad credentials;
    QString database;
    bool databaseExists = false;

    bool allRead() const {
        return std::all_of(values.begin(), values.end(), [](const Value& v) { return v.value.isOk(); });
    }
};

FolderSettings readFolderSettings(const QString& folder) {
    FolderSettings result;
    for (const auto& [name, file] : {std::pair{"unitId", kUnitIdFile}, std::pair{"serverHost", kServerHostFile},
                                     std::pair{"terminalIp", kTerminalIpFile}}) {
        result.values.push_back({name, file, readSettingFile(folder, QString::fromLatin1(file))});
    }
    if (const StatusOr<QString>& host = result.values[1].value) {
        result.server = ServerAddress::parse(*host);
    }
    result.caFile = QDir(folder).filePath(QString::fromLatin1(kServerCaFile));
    if (QFileInfo::exists(result.caFile)) {
        result.authorities = readCaCertificates(result.caFile);
    }
    result.credentials = loadCredentials(folder);
    result.database = QDir(folder).filePath(QString::fromLatin1(kStoreFile));
    result.databaseExists = QFile::exists(result.database);
    return result;
}

// How the station reads node1.txt, and what it checks an https server's certificate against.
void printServer(const FolderSettings& settings) {
    const bool tls = settings.server && settings.server->isOk() && (*settings.server)->isTls();
    if (settings.server && settings.server->isOk()) {
        const ServerAddress& address = **settings.server;
        out() << "server: " << address.shown() << ", "
              << (!tls                   ? QStringLiteral("plain HTTP")
                  : settings.authorities ? QStringLiteral("HTTPS, its certificate checked against ca.pem")
                                         : QStringLiteral("HTTPS, its certificate checked against the system's store"))
              << Qt::endl;
    } else if (settings.server) {
        out() << "server: " << settings.server->status().message() << Qt::endl;
    }
    if (!settings.authorities) {
        if (tls) {
            out() << "ca.pem: none" << Qt::endl;
        }
        return;
    }
    if (!*settings.authorities) {
        out() << "ca.pem: " << settings.authorities->status().message() << Qt::endl;
        return;
    }
    const QList<CaCertificate>& certificates = **settings.authorities;
    out() << "ca.pem: " << settings.caFile << ", " << certificates.size()
          << (certificates.size() == 1 ? " certificate" : " certificates")
          << (settings.server && settings.server->isOk() && !tls ? "; not used with a plain HTTP server" : "")
          << Qt::endl;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const CaCertificate& certificate : certificates) {
        out() << "  " << certificate.describe(now) << Qt::endl;
    }
}

// The server address and ca.pem as status --json gives them.
QJsonObject serverJson(const StatusOr<ServerAddress>& server, bool withAuthority) {
    if (!server) {
        return {{QStringLiteral("error"), server.status().message()}};
    }
    return {
        {QStringLiteral("url"), server->shown()},
        {QStringLiteral("scheme"), server->isTls() ? QStringLiteral("https") : QStringLiteral("http")},
        {QStringLiteral("host"), server->host()},
        {QStringLiteral("port"), server->port()},
        {QStringLiteral("path"), server->path()},
        {QStringLiteral("certificateCheckedAgainst"), !server->isTls() ? QJsonValue(QJsonValue::Null)
                                                      : withAuthority  ? QJsonValue(QString::fromLatin1(kServerCaFile))
                                                                       : QJsonValue(QStringLiteral("system"))}};
}

QJsonValue authoritiesJson(const FolderSettings& settings) {
    if (!settings.authorities) {
        return QJsonValue::Null;
    }
    QJsonObject result{{QStringLiteral("path"), settings.caFile}};
    if (!*settings.authorities) {
        result.insert(QStringLiteral("error"), settings.authorities->status().message());
        return result;
    }
    QJsonArray certificates;
    for (const CaCertificate& certificate : **settings.authorities) {
        certificates.append(QJsonObject{{QStringLiteral("subject"), certificate.subject},
                                        {QStringLiteral("notAfter"), certificate.notAfter.toString(Qt::ISODate)},
                                        {QStringLiteral("authority"), certificate.authority}});
    }
    result.insert(QStringLiteral("certificates"), certificates);
    return result;
}

void printFolderSettings(const FolderSettings& settings) {
    for (const FolderSettings::Value& v : settings.values) {
        if (v.value) {
            // Brackets show leading and trailing spaces; line breaks are spelled out.
            QString shown = *v.value;
            shown.replace(u'\r', QStringLiteral("\\r")).replace(u'\n', QStringLiteral("\\n"));
            out() << v.name << " (" << v.file << "): [" << shown << "]" << Qt::endl;
        } else {
            out() << v.name << " (" << v.file << "): " << v.value.status().message() << Qt::endl;
        }
    }
    printServer(settings);
    if (settings.credentials.problem == CredentialsProblem::None) {
        out() << "credentials: user [" << settings.credentials.credentials.userName << "], password set" << Qt::endl;
    } else {
        out() << "credentials: " << settings.credentials.message << Qt::endl;
    }
    out() << "database: " << settings.database << (settings.databaseExists ? "" : " (missing)") << Qt::endl;
}

int show(const QString& folder) {
    const FolderSettings settings = readFolderSettings(folder);
    printFolderSettings(settings);
    return settings.allRead() ? 0 : 1;
}

// Exit statuses of status, for monitoring scripts.
enum StatusExit { kHealthy = 0, kUnhealthy = 1, kUsageOrReadError = 2 };

// "90s", "30m", "2h", "1d", or bare seconds; none for anything else.
std::optional<qint64> parseAge(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{1,9})([smhd]?)$"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const qint64 amount = match.captured(1).toLongLong();
    const QString unit = match.captured(2);
    const qint64 scale = unit == u"m" ? 60 : unit == u"h" ? 3600 : unit == u"d" ? 86400 : 1;
    return amount * scale;
}

QString describeAge(qint64 seconds) {
    if (seconds < 60) {
        return QStringLiteral("%1 s").arg(seconds);
    }
    if (seconds < 3600) {
        return QStringLiteral("%1 min").arg(seconds / 60);
    }
    if (seconds < 86400) {
        return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg(seconds % 3600 / 60);
    }
    return QStringLiteral("%1 d %2 h").arg(seconds / 86400).arg(seconds % 86400 / 3600);
}

QString describePunch(const PunchSummary& punch) {
    return QStringLiteral("%1 (enroll number %2)")
        .arg(punch.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), punch.enrollNumber);
}

QJsonValue punchJson(const std::optional<PunchSummary>& punch, std::optional<qint64> ageSeconds = std::nullopt) {
    if (!punch) {
        return QJsonValue::Null;
    }
    QJsonObject object{{QStringLiteral("enrollNumber"), punch->enrollNumber},
                       {QStringLiteral("time"), punch->time.toString(Qt::ISODate)}};
    if (ageSeconds) {
        object.insert(QStringLiteral("ageSeconds"), *ageSeconds);
    }
    return object;
}

// One screen on a station folder from the folder alone: never writes, and works beside a running station.
int status(const QCommandLineParser& parser, const QString& folder) {
    qint64 maxPendingAge = 3600;
    if (parser.isSet(QStringLiteral("max-pending-age"))) {
        const std::optional<qint64> age = parseAge(parser.value(QStringLiteral("max-pending-age")));
        if (!age) {
            fail(QStringLiteral("--max-pending-age takes a number of seconds, or of minutes, hours or days with m, h "
                                "or d after it (e.g. 30m, 2h); not %1")
                     .arg(parser.value(QStringLiteral("max-pending-age"))));
            return kUsageOrReadError;
        }
        maxPendingAge = *age;
    }
    if (!QFileInfo(folder).isDir()) {
        fail(QStringLiteral("%1 is not a folder").arg(folder));
        return kUsageOrReadError;
    }

    const QDateTime now = QDateTime::currentDateTime();
    QStringList errors;
    QStringList problems;

    const StatusOr<LockHolder> holder = StationLock::inspect(folder);
    if (!holder) {
        errors.append(holder.status().message());
    } else if (!holder->held) {
        problems.append(QStringLiteral("no station is running on the folder (nothing holds %1)")
                            .arg(QString::fromLatin1(kStationLockFile)));
    }
    const FolderSettings settings = readFolderSettings(folder);
    for (const FolderSettings::Value& v : settings.values) {
        if (!v.value) {
            errors.append(v.value.status().message());
        }
    }
    // The station would not start on an address it cannot read, nor reach an https server whose certificate it
    // has nothing to check against.
    if (settings.server && !*settings.server) {
        problems.append(QStringLiteral("the station cannot start: %1").arg(settings.server->status().message()));
    } else if (settings.server && (*settings.server)->isTls() && settings.authorities && !*settings.authorities) {
        problems.append(QStringLiteral("the station cannot check the server's certificate: %1")
                            .arg(settings.authorities->status().message()));
    }
    const StatusOr<StationHealth> health = readStationHealth(folder, now.date());
    std::optional<qint64> pendingAge;
    if (!health) {
        errors.append(health.status().message());
    } else if (health->oldestPending) {
        pendingAge = std::max<qint64>(0, health->oldestPending->time.secsTo(now));
        if (*pendingAge > maxPendingAge) {
            problems.append(QStringLiteral("a punch has been pending for more than %1 (since %2)")
                                .arg(describeAge(maxPendingAge), describePunch(*health->oldestPending)));
        }
    }
    const int exitStatus = !errors.isEmpty() ? kUsageOrReadError : !problems.isEmpty() ? kUnhealthy : kHealthy;

    if (parser.isSet(QStringLiteral("json"))) {
        QJsonObject settingsJson;
        for (const FolderSettings::Value& v : settings.values) {
            settingsJson.insert(QString::fromLatin1(v.name), v.value ? QJsonValue(*v.value) : QJsonValue::Null);
        }
        QJsonObject credentialsJson;
        if (settings.credentials.problem == CredentialsProblem::None) {
            credentialsJson.insert(QStringLiteral("user"), settings.credentials.credentials.userName);
        } else {
            credentialsJson.insert(QStringLiteral("problem"), settings.credentials.message);
        }
        QJsonObject root{
            {QStringLiteral("folder"), folder},
            {QStringLiteral("time"), now.toString(Qt::ISODate)},
            {QStringLiteral("running"), holder && holder->held},
            {QStringLiteral("pid"),
             holder && holder->held && holder->pid > 0 ? QJsonValue(holder->pid) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("settings"), settingsJson},
            {QStringLiteral("server"), settings.server
                                           ? QJsonValue(serverJson(*settings.server, settings.authorities.has_value()))
                                           : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("caFile"), authoritiesJson(settings)},
            {QStringLiteral("credentials"), credentialsJson},
            {QStringLiteral("database"), settings.database},
            {QStringLiteral("maxPendingAgeSeconds"), maxPendingAge},
            {QStringLiteral("problems"), QJsonArray::fromStringList(problems)},
            {QStringLiteral("errors"), QJsonArray::fromStringList(errors)},
            {QStringLiteral("exitStatus"), exitStatus},
        };
        if (health) {
            root.insert(QStringLiteral("rosterSize"), health->rosterSize);
            root.insert(QStringLiteral("punchesToday"), health->punchesToday);
            root.insert(QStringLiteral("pendingRows"), health->pendingRows);
            root.insert(QStringLiteral("unreadablePendingRows"), health->unreadablePendingRows);
            root.insert(QStringLiteral("oldestPending"), punchJson(health->oldestPending, pendingAge));
            root.insert(QStringLiteral("newestAccepted"), punchJson(health->newestAccepted));
        }
        out() << QJsonDocument(root).toJson(QJsonDocument::Indented);
        out().flush();
        return exitStatus;
    }

    out() << "folder: " << folder << Qt::endl;
    if (holder) {
        out() << "station: "
              << (holder->held ? (holder->pid > 0 ? QStringLiteral("running (PID %1)").arg(holder->pid)
                                                  : QStringLiteral("running"))
                               : QStringLiteral("not running"))
              << Qt::endl;
    } else {
        out() << "station: " << holder.status().message() << Qt::endl;
    }
    printFolderSettings(settings);
    if (health) {
        out() << "roster: " << health->rosterSize << " employees" << Qt::endl;
        out() << "punches today (" << now.date().toString(Qt::ISODate) << "): " << health->punchesToday << Qt::endl;
        out() << "pending: " << health->pendingRows;
        if (health->unreadablePendingRows > 0) {
            out() << " (" << health->unreadablePendingRows << " without a readable date and time)";
        }
        if (health->oldestPending) {
            out() << ", oldest " << describePunch(*health->oldestPending) << ", " << describeAge(*pendingAge) << " ago";
        }
        out() << Qt::endl;
        out() << "newest accepted: "
              << (health->newestAccepted ? describePunch(*health->newestAccepted) : QStringLiteral("none")) << Qt::endl;
    }
    for (const QString& error : errors) {
        out() << "error: " << error << Qt::endl;
    }
    for (const QString& problem : problems) {
        out() << "problem: " << problem << Qt::endl;
    }
    out() << "health: "
          << (exitStatus == kHealthy     ? "ok"
              : exitStatus == kUnhealthy ? "needs attention"
                                         : "could not be read whole")
          << Qt::endl;
    return exitStatus;
}

constexpr char kUsage[] = "usage: station-setup init|roster|download|show|status --dir DIR ... (see --help)";

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("station-setup"));
    QCoreApplication::setApplicationVersion(QStringLiteral(STATION_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Prepares an attendance station folder and shows how the station on it is doing.\n\n"
        "  init --dir DIR --unit ID --server HOST --terminal ADDR [--user NAME] [--ca FILE] [--force]\n"
        "      writes the three settings files and creates the database when it is absent;\n"
        "      with --user, reads the server password from standard input. HOST is host or\n"
        "      host:port for plain HTTP, or https://host[:port] for HTTPS; with --ca, an https\n"
        "      server's certificate is checked against FILE's authority (copied to the folder as\n"
        "      ca.pem) instead of the system's certificate store.\n"
        "  roster --dir DIR --file FILE\n"
        "      replaces the station's roster with a roster document (the web service's format).\n"
        "  download --dir DIR [--clear]\n"
        "      downloads the terminal's stored log into the database (the station must not be running);\n"
        "      with --clear, then clears the terminal's log, only when the download was complete and\n"
        "      every entry could be stored. Exits 0 only when every entry is in the database (and,\n"
        "      with --clear, the terminal's log was cleared).\n"
        "  show --dir DIR\n"
        "      prints the decoded settings, each between brackets, the server address as the station\n"
        "      reads it and the certificates of ca.pem; never the password.\n"
        "  status --dir DIR [--max-pending-age AGE] [--json]\n"
        "      one screen on the station: running or not, the settings, the roster, today's punches, the\n"
        "      pending ones and the newest accepted; reads only. Exit status 0 healthy, 1 when no station\n"
        "      runs on the folder or a punch is pending for longer than AGE (default 1h), 2 on a usage\n"
        "      or read error."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("init, roster, download, show or status"));
    parser.addOptions({
        {QStringLiteral("dir"), QStringLiteral("The station folder."), QStringLiteral("DIR")},
        {QStringLiteral("unit"), QStringLiteral("Organisation unit id (skpd.txt)."), QStringLiteral("ID")},
        {QStringLiteral("server"),
         QStringLiteral("Web service: host or host:port for plain HTTP, https://host[:port] for HTTPS (node1.txt)."),
         QStringLiteral("HOST")},
        {QStringLiteral("ca"),
         QStringLiteral("init: the certificate (PEM) of the private authority an https server's certificate comes "
                        "from; copied to the folder as ca.pem."),
         QStringLiteral("FILE")},
        {QStringLiteral("terminal"), QStringLiteral("Terminal address (node2.txt)."), QStringLiteral("ADDR")},
        {QStringLiteral("user"), QStringLiteral("Server user name; the password is read from standard input."),
         QStringLiteral("NAME")},
        {QStringLiteral("force"), QStringLiteral("Replace existing settings files.")},
        {QStringLiteral("file"), QStringLiteral("Roster document for the roster command."), QStringLiteral("FILE")},
        {QStringLiteral("clear"), QStringLiteral("download: clear the terminal's log after a complete download.")},
        {QStringLiteral("max-pending-age"),
         QStringLiteral("status: how long a punch may stay pending before it counts as a problem, in seconds or "
                        "with m, h or d (default 1h)."),
         QStringLiteral("AGE")},
        {QStringLiteral("json"), QStringLiteral("status: print one JSON object instead of the screen.")},
    });
    // Usage errors exit 2, so that a monitoring script never reads a typing error as an unhealthy station.
    if (!parser.parse(QCoreApplication::arguments())) {
        fail(parser.errorText() + QStringLiteral("\n") + QString::fromLatin1(kUsage));
        return kUsageOrReadError;
    }
    if (parser.isSet(helpOption)) {
        parser.showHelp(0);
    }
    if (parser.isSet(versionOption)) {
        parser.showVersion();
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1 || !parser.isSet(QStringLiteral("dir"))) {
        fail(QString::fromLatin1(kUsage));
        return kUsageOrReadError;
    }
    const QString folder = QDir(parser.value(QStringLiteral("dir"))).absolutePath();
    if (positional.first() == QLatin1String("init")) {
        return init(parser, folder);
    }
    if (positional.first() == QLatin1String("roster")) {
        return importRoster(parser, folder);
    }
    if (positional.first() == QLatin1String("download")) {
        return download(parser, folder);
    }
    if (positional.first() == QLatin1String("show")) {
        return show(folder);
    }
    if (positional.first() == QLatin1String("status")) {
        return status(parser, folder);
    }
    fail(QStringLiteral("unknown command %1 (init, roster, download, show or status)").arg(positional.first()));
    return kUsageOrReadError;
}
