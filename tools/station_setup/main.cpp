// station-setup: prepares a station folder (the three scrambled settings files, the database, the server
// credentials) and shows what a folder holds.

#include "codec.h"
#include "credentials.h"
#include "log_box.h"
#include "log_download.h"
#include "operator_prompt.h"
#include "roster_reader.h"
#include "settings.h"
#include "store.h"
#include "tcp_terminal.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QSaveFile>
#include <QTextStream>

#include <cstdio>
#include <termios.h>
#include <unistd.h>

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

Status writeSetting(const QString& folder, const char* fileName, const QString& value) {
    const QString path = QDir(folder).filePath(QString::fromLatin1(fileName));
    std::optional<QString> encoded = shiftEncode(value);
    if (!encoded) {
        return Status::error(QStringLiteral("the value for %1 has a character that the settings files cannot hold")
                                 .arg(QString::fromLatin1(fileName)));
    }
    QSaveFile file(path);
    const QByteArray bytes = encoded->toLatin1();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        return Status::error(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    }
    return Status::ok();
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
        if (Status status = writeSetting(folder, v.file, parser.value(QString::fromLatin1(v.option))); !status) {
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
    if (password) {
        if (Status status = writeCredentials(folder, {parser.value(QStringLiteral("user")), *password}); !status) {
            return fail(status.message());
        }
        out() << "wrote the server credentials (owner-only)" << Qt::endl;
    }
    out() << "station folder ready: " << folder << Qt::endl;
    return 0;
}

// Loads a roster document (the web service's roster format, or just its item elements) into tbpegawai, so a station can show names before
// its first refresh from the server.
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

// The operator of a command line: every question is answered yes, every message and log line printed.
class ConsoleOperator : public OperatorPrompt, public ActivityLog {
public:
    bool ask(const QString& question) override {
        out() << "? " << question << " yes" << Qt::endl;
        return true;
    }
    void inform(const QString& message) override { out() << message << Qt::endl; }
    void appendLogLine(const QString& text, bool) override { out() << text << Qt::endl; }
    void focusActivityLog() override {}
};

// Downloads the terminal's stored log into the station's database, as the station's "Ambil Presensi Mesin FP"
// button does, and with --clear then clears it as "Hapus Presensi Mesin FP" does (only after a complete download).
int download(const QCommandLineParser& parser, const QString& folder) {
    // The station and this command would take the terminal's one connection from each other.
    QLockFile lock(QDir(folder).filePath(QStringLiteral("station.lock")));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0)) {
        return fail(QStringLiteral("the station is running on %1; use its buttons instead").arg(folder));
    }
    StatusOr<Settings> settings = loadSettings(folder);
    if (!settings) {
        return fail(settings.status().message());
    }
    TcpTerminal terminal;
    if (const TerminalStatus status = terminal.connectTerminal(settings->terminalIp, kTerminalPort); !status) {
        return fail(QStringLiteral("cannot connect to the terminal at %1:%2: %3")
                        .arg(settings->terminalIp)
                        .arg(kTerminalPort)
                        .arg(status.message()));
    }
    ConsoleOperator console;
    LogDownload downloader(folder, *settings, terminal, console, console);
    const bool done = parser.isSet(QStringLiteral("clear")) ? downloader.downloadAndClearLog() : downloader.downloadLog();
    (void)terminal.disconnectTerminal();
    return done ? 0 : 1;
}

int show(const QString& folder) {
    const std::pair<const char*, const char*> settings[] = {
        {"unitId", kUnitIdFile}, {"serverHost", kServerHostFile}, {"terminalIp", kTerminalIpFile}};
    int result = 0;
    for (const auto& [name, file] : settings) {
        StatusOr<QString> value = readSettingFile(folder, QString::fromLatin1(file));
        if (value) {
            // Brackets show leading and trailing spaces; line breaks are spelled out.
            QString shown = *value;
            shown.replace(u'\r', QStringLiteral("\\r")).replace(u'\n', QStringLiteral("\\n"));
            out() << name << " (" << file << "): [" << shown << "]" << Qt::endl;
        } else {
            out() << name << " (" << file << "): " << value.status().message() << Qt::endl;
            result = 1;
        }
    }
    const CredentialsLoad credentials = loadCredentials(folder);
    if (credentials.problem == CredentialsProblem::None) {
        out() << "credentials: user [" << credentials.credentials.userName << "], password set" << Qt::endl;
    } else {
        out() << "credentials: " << credentials.message << Qt::endl;
    }
    const QString database = QDir(folder).filePath(QString::fromLatin1(kStoreFile));
    out() << "database: " << database << (QFile::exists(database) ? "" : " (missing)") << Qt::endl;
    return result;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("station-setup"));
    QCoreApplication::setApplicationVersion(QStringLiteral(STATION_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Prepares an attendance station folder.\n\n"
        "  init --dir DIR --unit ID --server HOST --terminal ADDR [--user NAME] [--force]\n"
        "      writes the three settings files and creates the database when it is absent;\n"
        "      with --user, reads the server password from standard input.\n"
        "  roster --dir DIR --file FILE\n"
        "      replaces the station's roster with a roster document (the web service's format).\n"
        "  download --dir DIR [--clear]\n"
        "      downloads the terminal's stored log into the database (the station must not be running);\n"
        "      with --clear, then clears the terminal's log, only when the download was complete.\n"
        "  show --dir DIR\n"
        "      prints the decoded settings, each between brackets; never the password."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("init, roster, download or show"));
    parser.addOptions({
        {QStringLiteral("dir"), QStringLiteral("The station folder."), QStringLiteral("DIR")},
        {QStringLiteral("unit"), QStringLiteral("Organisation unit id (skpd.txt)."), QStringLiteral("ID")},
        {QStringLiteral("server"), QStringLiteral("Web service host, optionally with :port (node1.txt)."),
         QStringLiteral("HOST")},
        {QStringLiteral("terminal"), QStringLiteral("Terminal address (node2.txt)."), QStringLiteral("ADDR")},
        {QStringLiteral("user"), QStringLiteral("Server user name; the password is read from standard input."),
         QStringLiteral("NAME")},
        {QStringLiteral("force"), QStringLiteral("Replace existing settings files.")},
        {QStringLiteral("file"), QStringLiteral("Roster document for the roster command."), QStringLiteral("FILE")},
        {QStringLiteral("clear"), QStringLiteral("download: clear the terminal's log after a complete download.")},
    });
    parser.process(app);

    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1 || !parser.isSet(QStringLiteral("dir"))) {
        return fail(QStringLiteral("usage: station-setup init|roster|download|show --dir DIR ... (see --help)"));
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
    return fail(QStringLiteral("unknown command %1 (init, roster, download or show)").arg(positional.first()));
}
