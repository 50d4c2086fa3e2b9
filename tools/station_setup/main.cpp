// station-setup: prepares a station folder (the three scrambled settings files, the database, the server
// credentials), shows what a folder holds, and how the station on it is doing.

#include "ca_certificates.h"
#include "codec.h"
#include "credentials.h"
#include "folder_file.h"
#include "log_access.h"
#include "log_box.h"
#include "log_download.h"
#include "metrics_file.h"
#include "operator_prompt.h"
#include "roster_reader.h"
#include "server_address.h"
#include "settings.h"
#include "station_check.h"
#include "station_health.h"
#include "station_lock.h"
#include "station_observation.h"
#include "station_state_file.h"
#include "station_verdict.h"
#include "status_words.h"
#include "store.h"
#include "terminal_address.h"
#include "terminal_factory.h"
#include "terminal_link.h"
#include "terminal_messages.h"
#include "terminal_place.h"
#include "text.h"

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
#include <QSysInfo>
#include <QTextStream>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace station;

namespace {

// Exit statuses of every command but status: done, or not (said on standard error). A command line that cannot
// be parsed exits as status does for it, UNKNOWN, so that a monitoring job never reads a typing error as a
// station's state.
enum CommandExit { kDone = 0, kFailed = 1, kUsageError = static_cast<int>(Severity::Unknown) };

// Builds the stream on the first call and hands out the same one afterwards, so all output to
// standard output goes through one buffer and keeps its order. The stream holds text back until it
// is flushed, so lines end in Qt::endl and the JSON printers, which do not use it, call flush()
// themselves.
QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

// Returns kFailed so that a command can end with "return fail(...)". Two callers drop that value:
// the connect callback in download, which goes on with the other terminals, and usageError in
// main, which exits with its own status. Writing to standard error leaves standard output to
// results, so JSON printed there still parses.
int fail(const QString& message) {
    std::fprintf(stderr, "station-setup: %s\n", message.toLocal8Bit().constData());
    return kFailed;
}

// The folder the package's user unit runs the station on, so that no command needs --dir on such a machine.
QString defaultStationFolder() {
    // A relative XDG_DATA_HOME is treated like an unset one. With /srv/data the result is
    // /srv/data/attendance-station; with "data", or nothing, it is .local/share/attendance-station
    // under the home directory.
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    const QString base = !dataHome.isEmpty() && QDir::isAbsolutePath(dataHome)
                             ? dataHome
                             : QDir(QDir::homePath()).filePath(QStringLiteral(".local/share"));
    return QDir(base).filePath(QStringLiteral("attendance-station"));
}

// The mask drops the file type bits that st_mode carries beside the permissions, and the result is
// padded to four digits: 040755, a folder, gives "0755", and 0100644, a regular file, gives
// "0644".
QString octal(quint32 mode) {
    return QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

// One line from standard input, without its line end; echo off on a terminal.
std::optional<QString> readLine(const char* prompt, bool interactive) {
    // Holds the terminal's settings as they were, to be put back once the line is read; it stays
    // zeroed and unused when the input is not a terminal.
    termios saved{};
    if (interactive) {
        // The prompt goes to standard error, so that it shows even when standard output is
        // redirected and does not mix with the results. It has no line end, hence the explicit
        // flush.
        std::fprintf(stderr, "%s", prompt);
        std::fflush(stderr);
        ::tcgetattr(STDIN_FILENO, &saved);
        termios silent = saved;
        // Clears echo and nothing else: the terminal still collects a whole line, and backspace
        // works while typing. Applying it with TCSAFLUSH also throws away what was typed before
        // the prompt appeared.
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    // A QFile opened on an existing FILE handle does not close it when it goes away, which is what
    // lets readPassword call this function a second time on the same standard input.
    QFile input;
    std::optional<QString> result;
    if (input.open(stdin, QIODevice::ReadOnly)) {
        // At the end of input this gives an empty line, not a failure, so the result is then an
        // empty string. No value comes back only when standard input could not be opened; a caller
        // that needs text must test for both.
        QByteArray line = input.readLine();
        // The line feed goes first and the carriage return second, so "abc\r\n" becomes "abc". A
        // last line without a line end is kept whole, and spaces are left alone, since they may
        // belong to a password.
        if (line.endsWith('\n')) {
            line.chop(1);
        }
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        result = QString::fromUtf8(line);
    }
    if (interactive) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The Enter that ended the input was not echoed, so without this the next message would
        // start on the prompt's line.
        std::fprintf(stderr, "\n");
    }
    return result;
}

// The password never travels on the command line, where other users could read it in the process list. On a
// terminal it is asked twice, so that a typing error does not lock the station out of the server.
StatusOr<QString> readPassword(const QString& userName) {
    // Decides three things at once: whether a prompt is shown, whether echo is turned off and
    // whether the password is asked a second time. From a pipe or a file exactly one line is read,
    // so scripts give the password once.
    const bool interactive = ::isatty(STDIN_FILENO) == 1;
    // Kept in a variable because readLine takes a bare pointer: the bytes have to live until that
    // call returns.
    const QByteArray prompt = QStringLiteral("Password for %1: ").arg(userName).toLocal8Bit();
    std::optional<QString> password = readLine(prompt.constData(), interactive);
    if (!password) {
        return Status::error(QStringLiteral("cannot read the password from standard input"));
    }
    // This also catches input that ended before a line came, which readLine reports as an empty
    // string.
    if (password->isEmpty()) {
        return Status::error(QStringLiteral("the password is empty: the server would refuse every upload. Give the "
                                            "password of %1 on standard input")
                                 .arg(userName));
    }
    if (interactive) {
        std::optional<QString> again = readLine("The same password again: ", true);
        // A second reading that failed counts as a difference, so the first password is not
        // accepted unconfirmed.
        if (!again || *again != *password) {
            return Status::error(QStringLiteral("the two passwords differ; nothing was written"));
        }
    }
    return *std::move(password);
}

// The station folder owner-only: it holds the server password and the employees' names and numbers. A folder
// that exists is tightened, not replaced.
Status prepareFolder(const QString& folder) {
    // The calls to mkdir, stat and chmod below take bytes, not a QString; encodeName gives the
    // name in the form the file system uses.
    const QByteArray path = QFile::encodeName(folder);
    if (!QFileInfo::exists(folder)) {
        // mkpath makes only the parents, with their ordinary permissions. The folder itself is
        // made by mkdir with mode 0700, so there is no moment in which it exists and is open to
        // others, as there would be if it were created first and tightened afterwards.
        if (!QDir().mkpath(QFileInfo(folder).absolutePath()) || ::mkdir(path.constData(), 0700) != 0) {
            return Status::error(QStringLiteral("cannot create the folder %1: %2")
                                     .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
        }
        out() << "created the folder " << folder << " (owner-only)" << Qt::endl;
        return Status::ok();
    }
    struct stat info {};
    // stat follows a symbolic link, so a link that leads to a folder is accepted here as that
    // folder, and the checks below then judge its target.
    if (::stat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return Status::error(QStringLiteral("%1 is not a folder").arg(folder));
    }
    // Root may prepare a folder for another user; anyone else must own it, since chmod below would
    // be refused to them and the files would end up with the wrong owner.
    if (info.st_uid != ::geteuid() && ::geteuid() != 0) {
        return Status::error(
            QStringLiteral("the folder %1 belongs to another user (uid %2)").arg(folder).arg(info.st_uid));
    }
    if ((info.st_mode & 077) != 0) {
        // Keeps the owner's bits as they are and drops all the others: 0755 becomes 0700, and 0550
        // becomes 0500, with no right added for the owner. A folder that has no group or other
        // bits is not touched and nothing is printed.
        if (::chmod(path.constData(), info.st_mode & 0700) != 0) {
            return Status::error(QStringLiteral("cannot make the folder %1 owner-only: %2")
                                     .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
        }
        out() << "made the folder " << folder << " owner-only (it was " << octal(info.st_mode) << ")" << Qt::endl;
    }
    return Status::ok();
}

// An existing database and its log, from a folder prepared before they were made owner-only, are made so now;
// nothing is followed through a link.
Status tightenDatabase(const QString& database) {
    for (const QString& path : {database, database + QStringLiteral("-wal"), database + QStringLiteral("-shm")}) {
        // Opened first and then examined and changed through the descriptor, so that the file that
        // was checked is the file that gets changed, even if the name is replaced in between.
        // O_NOFOLLOW makes a link fail to open, and O_NONBLOCK keeps the call from hanging on a
        // named pipe.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            continue;  // the log and its index are there only while a connection is open
        }
        struct stat info {};
        // Here "open" means open to others: a regular file with at least one group or other
        // permission bit. Anything else, including a file whose fstat failed, is passed over
        // without a message.
        const bool open = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0;
        // Takes away the group and other bits and leaves the owner's: 0644 becomes 0600. The mode
        // printed further down is the one from before the change, since info is not read again.
        const bool changed = open && ::fchmod(fd, info.st_mode & 0700) == 0;
        ::close(fd);
        // Tested after the descriptor is closed, so that the early return does not leak it. The
        // first file that cannot be changed ends the loop; files handled before it stay tightened.
        if (open && !changed) {
            return Status::error(QStringLiteral("cannot make %1 owner-only").arg(path));
        }
        if (changed) {
            out() << "made " << path << " owner-only (it was " << octal(info.st_mode) << ")" << Qt::endl;
        }
    }
    return Status::ok();
}

// node2.txt's value for the --terminal options: one address as it is given, today's file of a station with one
// terminal; several, or one with a name (ADDR=NAME), as the list the station reads. Refused as the station would
// refuse it.
StatusOr<QString> terminalSettingValue(const QStringList& given) {
    // Each address must name a host the station can reach; a line break in one would make it a list of its own.
    const auto unusable = [](const QString& address) -> Status {
        // Gives an ok status for an address that parses and the parser's reason for one that does
        // not, so the callers below test for "!address" to refuse.
        const StatusOr<TerminalAddress> terminal = TerminalAddress::parse(address, kTerminalPort);
        return terminal ? Status::ok() : Status::error(describeStatus(terminal.status()));
    };
    // The single plain address is returned exactly as typed, with no trimming and no list form. An
    // "=" anywhere, even with an empty name after it, takes the list path below instead.
    if (given.size() == 1 && !given.first().contains(u'=')) {
        if (Status address = unusable(given.first()); !address) {
            return address;
        }
        return given.first();
    }
    QList<TerminalSetting> terminals;
    for (const QString& option : given) {
        const qsizetype separator = option.indexOf(u'=');
        TerminalSetting terminal{trimSpaces(option.left(separator)),
                                 separator < 0 ? QString() : trimSpaces(option.mid(separator + 1))};
        if (Status address = unusable(terminal.address); !address) {
            return address;
        }
        // Refuses the codes below 0x20 and those from 0x7f to 0x9f. A line feed, 0x0a, is among
        // them; in a value that is stored as text with one terminal after another it would change
        // how the list is divided.
        if (std::any_of(terminal.name.begin(), terminal.name.end(),
                        [](QChar c) { return c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f); })) {
            return Status::error(
                QStringLiteral("the name of terminal %1 holds a control character: a name is one line of text")
                    .arg(terminal.address));
        }
        terminals.append(std::move(terminal));
    }
    const QString value = terminalListText(terminals);
    // The finished text is read back with readTerminalList, the function the other code here uses
    // to read a stored value. What it refuses is reported now, before anything is written, and the
    // parsed list itself is thrown away: the caller gets the text.
    if (StatusOr<QList<TerminalSetting>> read = readTerminalList(value); !read) {
        return read.status();
    }
    return value;
}

// The terminals the --terminal options give, as the station will read them; none when they would be refused.
QList<TerminalSetting> givenTerminals(const QCommandLineParser& parser) {
    // Goes through the text form on purpose, so that the list is what a reader of the stored value
    // would see, with a single plain address included as a list. An empty result stands for
    // options that were refused; the reason is not passed on, since init has already reported it
    // through checkInitValues.
    const StatusOr<QString> value = terminalSettingValue(parser.values(QStringLiteral("terminal")));
    if (!value) {
        return {};
    }
    StatusOr<QList<TerminalSetting>> terminals = readTerminalList(*value);
    return terminals ? *std::move(terminals) : QList<TerminalSetting>{};
}

// The settings init writes, by the option that gives each.
struct InitValue {
    // The option's name without its dashes, as QCommandLineParser expects it.
    const char* option;
    const char* file;
};
// Three loops run over this table: checkInitValues demands each option, init looks for each file
// before it replaces anything, and init writes each file, in this order. A row added here
// therefore becomes a required option of init and one more file that blocks a run without --force.
constexpr InitValue kInitValues[] = {{"unit", kUnitIdFile}, {"server", kServerHostFile}, {"terminal", kTerminalIpFile}};

// What init was given, checked before anything is written.
struct InitPlan {
    // Already in the form that goes to the file, since the option can be repeated and the parser's
    // single value would hold just one of them.
    QString terminals;  // node2.txt's value
    // Kept from the parsed server address so that init can say what a ca.pem left in the folder
    // means for this server.
    bool tls = false;
    // No value when --ca was not given, which leaves a ca.pem in the folder as it is.
    std::optional<QByteArray> authority;  // --ca's certificates, to be copied to the folder as ca.pem
};

// Refuses what the station could not use: a unit id it would not start with (every record and upload carries it),
// a server address it would not read, a terminal address that names no host, an authority for a plain HTTP server.
StatusOr<InitPlan> checkInitValues(const QCommandLineParser& parser) {
    for (const InitValue& v : kInitValues) {
        // Asks only whether the option was given. An empty value, as in --unit "", passes here and
        // is caught for the unit id just below, and for the addresses by their parsers.
        if (!parser.isSet(QString::fromLatin1(v.option))) {
            return Status::error(QStringLiteral("init needs --%1").arg(QString::fromLatin1(v.option)));
        }
    }
    const QString unit = parser.value(QStringLiteral("unit"));
    if (unit.isEmpty()) {
        return Status::error(
            QStringLiteral("the unit id is empty: every attendance record and every upload carries it"));
    }
    // The same ranges as for terminal names. The message spells the character as four hexadecimal
    // digits because it would not show on a screen: a tab, code 9, becomes "9" and then "0009",
    // printed as U+0009.
    for (QChar c : unit) {
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f)) {
            return Status::error(
                QStringLiteral("the unit id holds the control character U+%1: it would go into every attendance record "
                               "and, as it is, into every upload")
                    .arg(QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0')));
        }
    }
    // A record text joins its pieces with "|", and the upload sends only a record that splits into exactly four:
    // every punch of a station whose unit id held one would stay pending for good.
    if (unit.contains(u'|')) {
        return Status::error(
            QStringLiteral("a unit id cannot contain '|', which separates the pieces of an attendance record"));
    }
    const StatusOr<QString> terminals = terminalSettingValue(parser.values(QStringLiteral("terminal")));
    if (!terminals) {
        return Status::error(describeStatus(terminals.status()));
    }
    // The station reads the address by the same rule when it starts, and would run without its server.
    const StatusOr<ServerAddress> server = ServerAddress::parse(parser.value(QStringLiteral("server")));
    if (!server) {
        return Status::error(describeStatus(server.status()));
    }
    InitPlan plan;
    plan.terminals = *terminals;
    plan.tls = server->isTls();
    if (parser.isSet(QStringLiteral("ca"))) {
        if (!server->isTls()) {
            return Status::error(
                QStringLiteral("--ca is for an https:// server; a plain HTTP server has no certificate"));
        }
        const QString caSource = parser.value(QStringLiteral("ca"));
        // Run for its verdict alone: a file that holds no usable certificate is refused here, and
        // the parsed list is dropped. The bytes read afterwards are what goes into the folder, so
        // ca.pem is a copy of the file and not a rewritten form of it.
        if (StatusOr<QList<CaCertificate>> read = readCaCertificates(caSource); !read) {
            return Status::error(describeStatus(read.status()));
        }
        QFile source(caSource);
        if (!source.open(QIODevice::ReadOnly)) {
            return Status::error(QStringLiteral("cannot read %1: %2").arg(caSource, source.errorString()));
        }
        plan.authority = source.readAll();
    }
    // Basic authorization joins name and password with a colon and the receiver splits at the
    // first one, so a colon in the name would move part of it into the password. Checked here,
    // with the rest of the command line, so that init stops before it touches the folder.
    if (parser.isSet(QStringLiteral("user")) && parser.value(QStringLiteral("user")).contains(u':')) {
        return Status::error(QStringLiteral("a user name for Basic authorization cannot contain ':'"));
    }
    return plan;
}

// How many entries the terminal holds, by a load of its log (nothing is read or cleared); the reason when it could
// not be asked.
StatusOr<int> terminalEntryCount(const QString& address) {
    const StatusOr<TerminalAddress> terminal = TerminalAddress::parse(address, kTerminalPort);
    if (!terminal) {
        return terminal.status();
    }
    // A connection of its own, made on this thread and for this one question; the call returns
    // only when the terminal has answered or the attempt has failed.
    std::unique_ptr<TerminalControl> control = makeTcpTerminal();
    TerminalStatus status = control->connectTerminal(terminal->host(), terminal->port());
    // The log is loaded only over a connection that was made, and status keeps the first failure,
    // which is the one reported below.
    if (status) {
        status = control->loadAttendanceLog(kTerminalNumber);
    }
    // Has to be read before the disconnect that follows, while the load still stands. The value -1
    // marks a failed connect or load; a negative count from the terminal itself ends in the same
    // test.
    const int count = status ? control->loadedEntryCount() : -1;
    (void)control->disconnectTerminal();
    if (!status || count < 0) {
        // Two cases share this return: the calls worked but gave a negative count, which has no
        // status text of its own, or one of them failed and says why.
        return Status::error(status ? QStringLiteral("the terminal did not say how many entries it holds")
                                    : describeTerminalStatus(status));
    }
    return count;
}

// A unit id is part of every stored form: under a new one, the back-fill at every link up finds none of the
// terminal's entries stored and brings its whole history in again, to be uploaded again. That is said, with the
// count, and done only when asked for.
Status checkUnitChange(const QCommandLineParser& parser, const QString& folder) {
    const StatusOr<QString> old = readSettingFile(folder, QString::fromLatin1(kUnitIdFile));
    const QString unit = parser.value(QStringLiteral("unit"));
    // Three ways through without asking a terminal: there is no readable old unit id to compare
    // with, the id stays the same, or the operator has accepted the change. The comparison is
    // exact, so a difference in case or in spaces counts as a change.
    if (!old || *old == unit || parser.isSet(QStringLiteral("unit-change"))) {
        return Status::ok();
    }
    const QList<TerminalSetting> terminals = givenTerminals(parser);
    // Every terminal's entries come in again; a terminal that cannot be asked is named.
    qint64 total = 0;
    // Also serves as a flag: text in it after the loop means that a terminal could not be asked.
    QString howMany;
    for (const TerminalSetting& terminal : terminals) {
        const StatusOr<int> entries = terminalEntryCount(terminal.address);
        if (!entries) {
            howMany =
                QStringLiteral(
                    "the terminal%1 could not be asked how many entries it holds (%2); every one of "
                    "them")
                    .arg(terminals.size() > 1 ? u' ' + terminal.address : QString(), describeStatus(entries.status()));
            // One terminal without an answer makes the total incomplete, so the count is given up
            // and the message speaks of every entry instead.
            break;
        }
        total += *entries;
    }
    // Empty means that all terminals answered. Two of them with 1200 and 800 entries give "the
    // terminals hold 2000 entries; all of them", which is then set into the refusal as its third
    // argument.
    if (howMany.isEmpty()) {
        howMany = terminals.size() > 1 ? QStringLiteral("the terminals hold %1 entries; all of them").arg(total)
                                       : QStringLiteral("the terminal holds %1 entries; all of them").arg(total);
    }
    // Whatever the terminals said, the result from here on is a refusal. The count does not decide
    // anything; it is there for the operator to weigh before adding --unit-change.
    return Status::error(
        QStringLiteral("the unit id changes from [%1] to [%2]: %3 will be stored again under the new unit id at the "
                       "station's next link up and uploaded to the server again. Add --unit-change to go on; nothing "
                       "was written")
            .arg(*old, unit, howMany));
}

// Entries under the station's own file names that the station would refuse, and that only another user or a
// mistake can have put there: symbolic links, anything but a regular file, files of another user. init --force
// removes them, so that the files it writes next are the station's own.
Status removeForeignEntries(const QString& folder) {
    // The owner that each file is compared with further down; without it no file could be told
    // from a foreign one, so nothing is removed when it cannot be found out.
    StatusOr<quint32> owner = expectedFolderFileOwner(folder);
    if (!owner) {
        return owner.status();
    }
    const char* const names[] = {kUnitIdFile, kServerHostFile,  kTerminalIpFile,  kServerCaFile,     kCredentialsFile,
                                 kStoreFile,  "dbvokt.mdb-wal", "dbvokt.mdb-shm", kStationStateFile, kStationLockFile};
    for (const char* name : names) {
        const QString path = QDir(folder).filePath(QString::fromLatin1(name));
        struct stat info {};
        // lstat describes the entry itself, where stat would describe what a link points to and so
        // hide the link. An entry that is missing or cannot be examined is passed over.
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
            continue;
        }
        // Holds one of three answers: a null pointer for a folder, an empty text for a regular
        // file of the expected owner, which stays, and otherwise the reason for removal, which is
        // printed. The order matters for the last test: the owner is compared only once the entry
        // is known to be a regular file.
        const char* why = S_ISLNK(info.st_mode)    ? "a symbolic link"
                          : S_ISDIR(info.st_mode)  ? nullptr
                          : !S_ISREG(info.st_mode) ? "not a regular file"
                          : info.st_uid != *owner  ? "a file of another user"
                                                   : "";
        // unlink does not remove folders, and one may hold things of someone's own, so init stops
        // here and leaves it to the operator. Entries that came earlier in the list may already be
        // gone by then.
        if (why == nullptr) {
            return Status::error(QStringLiteral("%1 is a folder, where the station keeps a file; remove it").arg(path));
        }
        if (*why == '\0') {
            continue;
        }
        // Removes the name from the folder; when it is a link, the file it points to is left
        // untouched.
        if (::unlink(QFile::encodeName(path).constData()) != 0) {
            return Status::error(
                QStringLiteral("cannot remove %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        }
        out() << "removed " << path << ": " << why << ", not the station's" << Qt::endl;
    }
    return Status::ok();
}

int init(const QCommandLineParser& parser, const QString& folder) {
    const StatusOr<InitPlan> plan = checkInitValues(parser);
    if (!plan) {
        return fail(describeStatus(plan.status()));
    }
    // Refers into plan, which lives to the end of the function. Whether it holds a value decides
    // both the check for an existing ca.pem and the writing of a new one.
    const std::optional<QByteArray>& authority = plan->authority;
    if (Status status = prepareFolder(folder); !status) {
        return fail(describeStatus(status));
    }
    // Comes before the lock because the lock file is itself among the names that may be removed.
    // Done the other way round, the entry could be deleted while the lock on it is held, and
    // another process could then create and lock a new one.
    if (parser.isSet(QStringLiteral("force"))) {
        if (Status status = removeForeignEntries(folder); !status) {
            return fail(describeStatus(status));
        }
    }
    // A station on the folder reads its settings once, at its start, and must not see them change under it.
    const StationLock lock = StationLock::tryLock(folder);
    // Told apart from the general failure below because the operator can act on it: another
    // process has the folder. The lock object stays in scope until init returns, so all the writes
    // below happen under it.
    if (lock.state() == StationLock::State::HeldElsewhere) {
        return fail(
            QStringLiteral("the station is running on %1%2; stop it first")
                .arg(folder, lock.holderPid() > 0 ? QStringLiteral(" (PID %1)").arg(lock.holderPid()) : QString()));
    }
    if (!lock.isLocked()) {
        return fail(QStringLiteral("cannot lock the station folder: %1").arg(describeStatus(lock.failure())));
    }
    // Without --force a single existing settings file is enough to refuse, and the message names
    // all that were found. With --force the question of a changed unit id takes the place of this
    // check.
    if (!parser.isSet(QStringLiteral("force"))) {
        QStringList existing;
        for (const InitValue& v : kInitValues) {
            // exists() follows links and answers false for one whose target is missing, so a
            // dangling link would pass as a free name; isSymLink() catches it.
            if (QFileInfo::exists(QDir(folder).filePath(QString::fromLatin1(v.file))) ||
                QFileInfo(QDir(folder).filePath(QString::fromLatin1(v.file))).isSymLink()) {
                existing.append(QString::fromLatin1(v.file));
            }
        }
        // ca.pem blocks the run only when --ca would overwrite it. Otherwise it is kept, and a
        // line near the end says so.
        if (authority && QFile::exists(QDir(folder).filePath(QString::fromLatin1(kServerCaFile)))) {
            existing.append(QString::fromLatin1(kServerCaFile));
        }
        if (!existing.isEmpty()) {
            return fail(QStringLiteral("%1 already holds %2; use --force to replace the settings")
                            .arg(folder, existing.join(QStringLiteral(", "))));
        }
    } else if (Status change = checkUnitChange(parser, folder); !change) {
        return fail(describeStatus(change));
    }
    // Asked after all the checks above, so that nobody types a password for a run that is then
    // refused, and before the first write, so that an empty or mistyped one leaves the old
    // settings in place.
    std::optional<QString> password;
    if (parser.isSet(QStringLiteral("user"))) {
        StatusOr<QString> read = readPassword(parser.value(QStringLiteral("user")));
        if (!read) {
            return fail(describeStatus(read.status()));
        }
        password = *read;
    }

    for (const InitValue& v : kInitValues) {
        // The terminal's value comes from the plan because --terminal can be repeated:
        // parser.value() would return only the last one given.
        const QString value = QLatin1String(v.file) == QLatin1String(kTerminalIpFile)
                                  ? plan->terminals
                                  : parser.value(QString::fromLatin1(v.option));
        // A failure here leaves the files written before it. They count as existing settings on
        // the next attempt, which then needs --force.
        if (Status status = writeSettingFile(folder, QString::fromLatin1(v.file), value); !status) {
            return fail(describeStatus(status));
        }
    }
    const QString database = QDir(folder).filePath(QString::fromLatin1(kStoreFile));
    // Has three outcomes: an error when the file is there but not acceptable, a success without a
    // value when there is no file, and a success with a value when there is one. Only the second
    // leads to creating a database, so an existing one is not overwritten, with --force or
    // without.
    StatusOr<std::optional<FolderFileIdentity>> existing = checkFolderFile(database, FileRole::Database);
    if (!existing) {
        return fail(describeStatus(existing.status()));
    }
    if (*existing) {
        // Done before the store is opened, so that the records are closed to others before this
        // run works with them.
        if (Status status = tightenDatabase(database); !status) {
            return fail(describeStatus(status));
        }
        // Its own indexes now, not under the station's first punch.
        StatusOr<std::unique_ptr<Store>> store = Store::openStore(folder);
        if (!store) {
            return fail(describeStatus(store.status()));
        }
        // Holds a value when opening the store added something to an older database; it is printed
        // because the work can take noticeable time on a large one.
        if (const std::optional<StoreUpgrade>& upgrade = (*store)->upgrade()) {
            out() << "added " << upgrade->added.join(QStringLiteral(", ")) << " to the existing database ("
                  << upgrade->rows << " rows, " << upgrade->took.count() << " ms)" << Qt::endl;
        }
        out() << "kept the existing database " << database << Qt::endl;
    } else if (Status status = Store::createStoreFile(folder); !status) {
        return fail(describeStatus(status));
    } else {
        out() << "created the database " << database << " (owner-only)" << Qt::endl;
    }
    const QString caPath = QDir(folder).filePath(QString::fromLatin1(kServerCaFile));
    if (authority) {
        // Written after the settings, and with the bytes that checkInitValues read, so a change to
        // the source file since then has no effect.
        if (Status status = replaceFolderFile(caPath, *authority); !status) {
            return fail(describeStatus(status));
        }
        out() << "wrote the server's authority " << caPath << Qt::endl;
    } else if (QFile::exists(caPath)) {
        // A ca.pem from an earlier run stays in force even though --ca was not given. With an
        // https server that decides which certificates are accepted, so the line says what it
        // means for the server just set.
        out() << "kept the existing " << caPath
              << (plan->tls ? QStringLiteral(": the server's certificate must come from its authority, not "
                                             "from one of the system's store; remove it to use the system's")
                            : QStringLiteral(": not used with a plain HTTP server"))
              << Qt::endl;
    }
    // Without --user no password was read, and credentials already in the folder stay as they are.
    if (password) {
        if (Status status = writeCredentials(folder, {parser.value(QStringLiteral("user")), *password}); !status) {
            return fail(describeStatus(status));
        }
        out() << "wrote the server credentials (owner-only)" << Qt::endl;
    }
    out() << "station folder ready: " << folder << Qt::endl;
    return kDone;
}

// Replaces the server credentials alone, beside a running station, which takes them at once: the password from
// standard input as init reads it; without --user, for the user the file names now.
int replaceCredentials(const QCommandLineParser& parser, const QString& folder) {
    // Unlike init, this does not create or tighten the folder: a mistyped --dir ends here instead
    // of producing a folder that holds nothing but a password.
    struct stat info {};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return fail(QStringLiteral("%1 is not a station folder").arg(folder));
    }
    // The station takes only a file of its own user: one written by root would be refused.
    if (info.st_uid != ::geteuid()) {
        return fail(QStringLiteral("the folder %1 belongs to uid %2: run this as the station's user")
                        .arg(folder)
                        .arg(info.st_uid));
    }
    QString userName = parser.value(QStringLiteral("user"));
    if (!parser.isSet(QStringLiteral("user"))) {
        // Read only when --user is missing. The file must then be readable and complete enough to
        // give a name; when it is not, the operator has to name the user, and nothing has been
        // asked or written yet.
        const CredentialsLoad current = loadCredentials(folder);
        if (!current.status) {
            return fail(QStringLiteral("give --user NAME: the user cannot be taken from the credentials file (%1)")
                            .arg(describeStatus(current.status)));
        }
        userName = current.credentials.userName;
    }
    // Placed after both ways of getting the name, so a name taken from the existing file is held
    // to the same rule as one from the command line.
    if (userName.isEmpty() || userName.contains(u':') || userName.contains(u'\n')) {
        return fail(QStringLiteral("a user name for Basic authorization cannot be empty or contain ':'"));
    }
    StatusOr<QString> password = readPassword(userName);
    if (!password) {
        return fail(describeStatus(password.status()));
    }
    if (Status status = writeCredentials(folder, {userName, *password}); !status) {
        return fail(describeStatus(status));
    }
    out() << "wrote the server credentials of user " << userName << " (owner-only)";
    // Asked after the file is written and only to word the message. If the lock cannot be
    // inspected, the line simply ends without naming a station, and the command still counts as
    // done.
    const StatusOr<LockHolder> holder = StationLock::inspect(folder);
    if (holder && holder->held) {
        out() << "; the station running on the folder"
              << (holder->pid > 0 ? QStringLiteral(" (PID %1)").arg(holder->pid) : QString())
              << " uses them from now on and says so in its log";
    }
    out() << Qt::endl;
    return kDone;
}

// Loads a roster document (the web service's roster format, or just its item elements) into tbpegawai, so a
// station can show names before its first refresh from the server.
int importRoster(const QCommandLineParser& parser, const QString& folder) {
    if (!parser.isSet(QStringLiteral("file"))) {
        return fail(QStringLiteral("roster needs --file FILE"));
    }
    QFile file(parser.value(QStringLiteral("file")));
    if (!file.open(QIODevice::ReadOnly)) {
        return fail(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
    }
    // Read one byte past the bound at most: a larger file is refused without being read whole.
    QByteArray content = file.read(kMaxRosterBytes + 1);
    if (content.size() > kMaxRosterBytes) {
        return fail(QStringLiteral("%1 is larger than a roster may be: at most %2 bytes")
                        .arg(file.fileName())
                        .arg(kMaxRosterBytes));
    }
    // trimmed() is used for the test alone, so leading spaces or line breaks do not hide the first
    // item, and the content itself is wrapped as it stands. Several items side by side have no
    // common root, which XML requires. A file that starts with a declaration or a root element is
    // left as it is.
    if (content.trimmed().startsWith("<item")) {
        content = "<xml>" + content + "</xml>";  // bare item elements, as reference-server serves them
    }
    const RosterReading roster = readRoster(content);
    // Tested before holdsRoster(), so that a roster stopped by a limit is reported with the limits
    // and not as a document without items.
    if (roster.tooLarge) {
        return fail(QStringLiteral("%1 holds more than a roster may: at most %2 employees, %3 XML nodes and %4 bytes")
                        .arg(file.fileName())
                        .arg(kMaxRosterItems)
                        .arg(kMaxRosterNodes)
                        .arg(kMaxRosterBytes));
    }
    // A document without items is refused rather than stored: replacing the roster with it would
    // leave the station without any names.
    if (!roster.holdsRoster()) {
        return fail(QStringLiteral("%1 is not a roster document with at least one item").arg(file.fileName()));
    }
    // No station lock is taken here, unlike in init and download, so this can run while a station
    // has the folder. Opening comes after the file has been judged, so a bad file does not touch
    // the database.
    StatusOr<std::unique_ptr<Store>> store = Store::openStore(folder);
    if (!store) {
        return fail(describeStatus(store.status()));
    }
    if (Status status = (*store)->replaceRoster(roster.entries); !status) {
        return fail(describeStatus(status));
    }
    out() << "roster replaced: " << roster.entries.size() << " employees" << Qt::endl;
    return kDone;
}

// The operator of a command line: every question is answered yes, every message, log line and progress printed.
class ConsoleOperator : public OperatorPrompt, public ActivityLog, public ProgressView {
public:
    // Starting the command is taken as the operator's consent. That covers the questions
    // LogDownload asks before it clears a log as well, so with --clear nothing stops for an
    // answer; the question is printed so that the output shows what was agreed to.
    bool ask(const QString& question) override {
        out() << "? " << question << " yes" << Qt::endl;
        return true;
    }
    void inform(const QString& message) override { out() << message << Qt::endl; }
    // The second argument is ignored: all lines look alike on a console.
    void appendLogLine(const QString& text, bool) override { out() << text << Qt::endl; }
    void focusActivityLog() override {}
    // The callback is dropped, so nothing on the console can call it; a run is ended from outside,
    // by ending the process.
    void begin(const QString& text, std::function<void()>) override { out() << text << Qt::endl; }
    // Each step of progress becomes a line of its own, and the two numbers are left out because
    // the text is printed as it comes.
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
        return fail(QStringLiteral("cannot lock the station folder: %1").arg(describeStatus(lock.failure())));
    }
    // Read after the lock is held, so init cannot be replacing the settings at the same moment.
    StatusOr<Settings> settings = loadSettings(folder);
    if (!settings) {
        return fail(describeStatus(settings.status()));
    }
    // The same work as the station's, on the same links beside this thread (one a terminal); the event loop runs
    // until it ends. Each terminal is connected first; those that answer are downloaded in turn.
    const QList<TerminalPlace> places = TerminalPlace::of(*settings);
    // Declared before accesses, whose elements refer to the links: they are destroyed in the
    // reverse order, so no access outlives its link. Holding both by pointer keeps their addresses
    // fixed while the vectors grow, which the references and the callbacks below rely on.
    std::vector<std::unique_ptr<TerminalLink>> links;
    std::vector<std::unique_ptr<LogAccess>> accesses;
    QList<DownloadSite> connected;
    // Counts terminals that have given an answer of either kind. Together with connected it is
    // changed only in the callback, which runs on this thread.
    int answered = 0;
    QEventLoop loop;
    for (const TerminalPlace& place : places) {
        links.push_back(std::make_unique<TerminalLink>([](const StopSignal& stop) { return makeTcpTerminal(&stop); }));
        accesses.push_back(std::make_unique<LogAccess>(*links.back()));
        // The loop is the context object of the connection, so the callback runs on this thread,
        // from inside loop.exec(), and not on the link's; that is why its counters need no lock.
        // place and access are captured by value because the loop variables are gone or changed by
        // the time it runs.
        QObject::connect(links.back().get(), &TerminalLink::connected, &loop,
                         [&, place, access = accesses.back().get()](const TerminalStatus& status) {
                             if (status) {
                                 connected.append({place, access});
                             } else {
                                 // fail() is used for its message only. The other terminals are
                                 // still downloaded, and the missing one shows in the exit status
                                 // at the end.
                                 fail(QStringLiteral("cannot connect to the terminal at %1:%2: %3")
                                          .arg(place.terminal.address)
                                          .arg(kTerminalPort)
                                          .arg(describeTerminalStatus(status)));
                             }
                             // Success and failure both count, otherwise one unreachable terminal
                             // would keep the loop waiting. With three terminals of which one
                             // fails, answered reaches 3 and the loop ends with two entries in
                             // connected.
                             if (++answered == places.size()) {
                                 loop.quit();
                             }
                         });
        // Started after the signal is connected, so that an early answer is not missed. The
        // terminals connect side by side, since this does not wait for the result.
        links.back()->connectTerminal(place.terminal.address);
    }
    loop.exec();
    // Stays at failure when no terminal answered, because the block below is then skipped.
    int exitCode = kFailed;
    if (!connected.isEmpty()) {
        // In the order of the settings, whichever answered first.
        std::sort(connected.begin(), connected.end(),
                  [](const DownloadSite& a, const DownloadSite& b) { return a.place.index < b.place.index; });
        // Declared before the download that is given it for its three roles, so it is still there
        // when the download is destroyed.
        ConsoleOperator console;
        // No window waits on this thread: the download commits in large steps.
        LogDownload downloader(folder, *settings, connected, console, console, console, CommitPace::unattended());
        QObject::connect(&downloader, &LogDownload::finished, &loop, [&](bool done) {
            // A download that went well is still a failure when a terminal was missing: with two
            // terminals in the settings and one connected, done is true but 1 is not 2, so the
            // command exits 1. A script can therefore take 0 to mean that all of them were
            // covered.
            exitCode = done && connected.size() == places.size() ? kDone : kFailed;
            loop.quit();
        });
        // The choice is made here once for all the connected terminals; both calls end with the
        // finished signal that stops the loop.
        if (parser.isSet(QStringLiteral("clear"))) {
            downloader.downloadAndClearLog();
        } else {
            downloader.downloadLog();
        }
        loop.exec();
    }
    // All links are asked first and stopped in a second pass, so that they can wind down at the
    // same time instead of one beginning only after the one before it is done. Both passes run on
    // every way out once links exist.
    for (const auto& link : links) {
        link->askToStop();
    }
    for (const auto& link : links) {
        link->stop();
    }
    return exitCode;
}

// How the station reads node1.txt, and what it checks an https server's certificate against.
void printServer(const FolderSettings& settings) {
    // False also when there is no address or it cannot be read. The tests must keep this order:
    // settings.server may be empty, and it may hold an error, and only after both is there an
    // address to ask.
    const bool tls = settings.server && settings.server->isOk() && (*settings.server)->isTls();
    if (settings.server && settings.server->isOk()) {
        // The first star opens the optional, the second the StatusOr inside it.
        const ServerAddress& address = **settings.server;
        // settings.authorities tells only that a ca.pem is present. One that cannot be read is
        // still named here as what the certificate is checked against, and its error follows on
        // the ca.pem line below.
        out() << "server: " << address.shown() << ", "
              << (!tls                   ? QStringLiteral("plain HTTP")
                  : settings.authorities ? QStringLiteral("HTTPS, its certificate checked against ca.pem")
                                         : QStringLiteral("HTTPS, its certificate checked against the system's store"))
              << Qt::endl;
    } else if (settings.server) {
        out() << "server: " << describeStatus(settings.server->status()) << Qt::endl;
    }
    if (!settings.authorities) {
        // The absence is worth a line only for an https server, where it means that the system's
        // store is used.
        if (tls) {
            out() << "ca.pem: none" << Qt::endl;
        }
        return;
    }
    if (!*settings.authorities) {
        out() << "ca.pem: " << describeStatus(settings.authorities->status()) << Qt::endl;
        return;
    }
    const QList<CaCertificate>& certificates = **settings.authorities;
    out() << "ca.pem: " << settings.caFile << ", " << certificates.size()
          << (certificates.size() == 1 ? " certificate" : " certificates")
          << (settings.server && settings.server->isOk() && !tls ? "; not used with a plain HTTP server" : "")
          << Qt::endl;
    // Taken once, so that all certificates are judged against the same instant.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const CaCertificate& certificate : certificates) {
        out() << "  " << certificate.describe(now) << Qt::endl;
    }
}

// The server address and ca.pem as status --json gives them.
QJsonObject serverJson(const StatusOr<ServerAddress>& server, bool withAuthority) {
    // The object has either the one key "error" or the full set of address fields. A reader has to
    // look for "error" first.
    if (!server) {
        return {{QStringLiteral("error"), describeStatus(server.status())}};
    }
    // withAuthority matters only for https. The last field is null for plain HTTP, the name of the
    // authority file when the folder holds one, and "system" otherwise.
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

// Gives null when the folder has no ca.pem, the path with an error when it cannot be used, and
// otherwise the path with the certificates in the order of the file.
QJsonValue authoritiesJson(const FolderSettings& settings) {
    if (!settings.authorities) {
        return QJsonValue::Null;
    }
    QJsonObject result{{QStringLiteral("path"), settings.caFile}};
    if (!*settings.authorities) {
        result.insert(QStringLiteral("error"), describeStatus(settings.authorities->status()));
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

// A list of terminals, each on a line: "terminal 2: [10.0.0.6], name [Pintu Selatan]". One terminal is its value.
void printTerminals(const QString& value) {
    const StatusOr<QList<TerminalSetting>> terminals = readTerminalList(value);
    // A value without a line break is a single terminal and has already been shown whole by the
    // caller. One that cannot be read as a list is left to the caller's line too.
    if (!terminals || !value.contains(u'\n')) {
        return;
    }
    for (qsizetype i = 0; i < terminals->size(); ++i) {
        const TerminalSetting& terminal = (*terminals)[i];
        // Numbered from 1 in the order of the list, as an operator counts them.
        out() << "  terminal " << i + 1 << ": [" << terminal.address << "]";
        if (!terminal.name.isEmpty()) {
            out() << ", name [" << terminal.name << "]";
        }
        out() << Qt::endl;
    }
}

// Shared by show and status, so that both describe a folder in the same words. It prints what
// could be read and, in the place of anything else, the reason, and does not stop at the first
// failure.
void printFolderSettings(const FolderSettings& settings) {
    for (const FolderSettings::Value& v : settings.values) {
        if (v.value) {
            // Brackets show leading and trailing spaces; line breaks are spelled out.
            QString shown = *v.value;
            // Works on a copy, so printTerminals below still gets the real line breaks it looks
            // for. A value of two lines, "a" and "b", is shown as [a\nb] on one line, which keeps
            // each setting to a line of output.
            shown.replace(u'\r', QStringLiteral("\\r")).replace(u'\n', QStringLiteral("\\n"));
            out() << v.name << " (" << v.file << "): [" << shown << "]" << Qt::endl;
            // The breakdown is printed only for a value without a reported problem, so a refused
            // list is not laid out as if it were in use.
            if (QLatin1String(v.file) == QLatin1String(kTerminalIpFile) && v.problem.isEmpty()) {
                printTerminals(*v.value);
            }
        } else {
            out() << v.name << " (" << v.file << "): " << describeStatus(v.value.status()) << Qt::endl;
        }
    }
    printServer(settings);
    if (settings.credentials.status) {
        // The password is only said to be there; its text is not printed anywhere in this
        // program's output of the settings.
        out() << "credentials: user [" << settings.credentials.credentials.userName << "], password set" << Qt::endl;
    } else {
        out() << "credentials: " << describeStatus(settings.credentials.status) << Qt::endl;
    }
    // Three outcomes: the reason when the file was not acceptable, the path when it is there, and
    // the path with "(missing)" when there is none.
    out() << "database: "
          << (!settings.databaseFile   ? describeStatus(settings.databaseFile.status())
              : *settings.databaseFile ? settings.database
                                       : settings.database + QStringLiteral(" (missing)"))
          << Qt::endl;
}

// Prints everything first and derives the exit status afterwards, so a folder with one damaged
// file still shows the rest. The databaseFile test asks whether the check itself succeeded; a
// database that is merely missing passes that test.
int show(const QString& folder) {
    const FolderSettings settings = readFolderSettings(folder);
    printFolderSettings(settings);
    return settings.allRead() && settings.databaseFile ? kDone : kFailed;
}

// "90s", "30m", "2h", "1d", or bare seconds; none for anything else.
std::optional<qint64> parseAge(const QString& text) {
    // Nine digits at most keep the product far inside 64 bits: 999999999 days are about 8.6e13
    // seconds. The anchors refuse signs, fractions and spaces inside, so "-5", "1.5h" and "2 h"
    // give no value, while "0" is accepted.
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{1,9})([smhd]?)$"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const qint64 amount = match.captured(1).toLongLong();
    const QString unit = match.captured(2);
    // An empty unit falls through to 1, as does "s". "30m" gives 30 * 60 = 1800 and "2h" gives 2 *
    // 3600 = 7200.
    const qint64 scale = unit == u"m" ? 60 : unit == u"h" ? 3600 : unit == u"d" ? 86400 : 1;
    return amount * scale;
}

// Shows the punch's time without an offset, as a plain clock reading, while the times formatted by
// shownTime carry one.
QString describePunch(const PunchSummary& punch) {
    return QStringLiteral("%1 (enroll number %2)")
        .arg(punch.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), punch.enrollNumber);
}

// An invalid time becomes null, so a reader does not meet an empty string where it expects a time.
QJsonValue timeJson(const QDateTime& time) {
    return time.isValid() ? QJsonValue(isoTimeWithOffset(time)) : QJsonValue(QJsonValue::Null);
}

// The terminal's civil time, read as this machine's local time: station and terminal stand in one office.
QJsonValue punchJson(const std::optional<PunchSummary>& punch, std::optional<qint64> ageSeconds = std::nullopt) {
    if (!punch) {
        return QJsonValue::Null;
    }
    QJsonObject object{{QStringLiteral("enrollNumber"), punch->enrollNumber},
                       {QStringLiteral("time"), timeJson(punch->time)}};
    // The key is left out when the stored time is unknown, unlike "time", which is then null.
    // "ageSeconds" below is likewise present only when the caller passes an age.
    if (punch->storedAt.isValid()) {
        object.insert(QStringLiteral("storedAt"), timeJson(punch->storedAt));
    }
    if (ageSeconds) {
        object.insert(QStringLiteral("ageSeconds"), *ageSeconds);
    }
    return object;
}

// Qt's ISO format adds the offset only to a time that carries one explicitly. A local time
// converted to its own current offset keeps its clock reading and gains the ending, such as
// +07:00, so a line from a log can be read on a machine in another zone.
QString shownTime(const QDateTime& time) {
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}

// "since 2026-12-22T07:01:05+07:00 (12 min)".
QString sinceText(const QDateTime& since, const QDateTime& now) {
    // An invalid time stands for a state that has not changed since the station started, and there
    // is no age to compute from it.
    return since.isValid() ? QStringLiteral("since %1 (%2)").arg(shownTime(since), describeAge(since.secsTo(now)))
                           : QStringLiteral("since the start");
}

// Used for events that may not have happened yet; an invalid time reads as "none since the start"
// rather than as an age.
QString atText(const QDateTime& at, const QDateTime& now) {
    return at.isValid() ? QStringLiteral("%1 (%2 ago)").arg(shownTime(at), describeAge(at.secsTo(now)))
                        : QStringLiteral("none since the start");
}

// The caller supplies the words for the two states, because a link is up or down while a server
// answers or does not. Any state besides those two reads "unknown".
QString peerText(const PeerReport& peer, const char* up, const char* down, const QDateTime& now) {
    const QString state = peer.state == Reach::Up     ? QString::fromLatin1(up)
                          : peer.state == Reach::Down ? QString::fromLatin1(down)
                                                      : QStringLiteral("unknown");
    QString text = QStringLiteral("%1 %2").arg(state, sinceText(peer.since, now));
    // Trimmed before the test, so a note of blanks does not leave a colon with nothing after it.
    if (!peer.note.trimmed().isEmpty()) {
        text += QStringLiteral(": ") + peer.note.trimmed();
    }
    return text;
}

// A report that is not live is still printed, as the last thing known of the station, but its
// first line says so. Ages are counted from the now that is passed in, so they agree with the rest
// of the output.
void printReport(const StationReport& report, bool live, const QDateTime& now) {
    out() << "state file: written " << atText(report.writtenAt, now)
          << (live ? "" : ", stale: it does not describe the station as it is now") << Qt::endl;
    // With several terminals each gets its own line with address and name. With one, the line
    // comes from terminalLink and names no address.
    if (report.terminals.size() > 1) {
        for (const TerminalReport& terminal : report.terminals) {
            out() << "terminal link " << terminal.address
                  << (terminal.name.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(terminal.name)) << ": "
                  << peerText(terminal.link, "up", "down", now) << Qt::endl;
        }
    } else {
        out() << "terminal link: " << peerText(report.terminalLink, "up", "down", now) << Qt::endl;
    }
    out() << "server: " << peerText(report.serverReach, "answering", "not answering", now) << Qt::endl;
    out() << "last punch captured: " << atText(report.lastPunchAt, now) << Qt::endl;
    const UploadReport& upload = report.lastUpload;
    out() << "last upload: ";
    switch (upload.outcome) {
        case UploadOutcome::None:
            out() << "none since the start";
            break;
        case UploadOutcome::Accepted:
            out() << "accepted at " << atText(upload.at, now);
            break;
        case UploadOutcome::Refused:
        case UploadOutcome::NoReply:
            // A refusal and a missing reply are shown alike, with the time of the upload, the time
            // the state has lasted from and the cause; only the first words differ.
            out() << (upload.outcome == UploadOutcome::Refused ? "refused at " : "no reply at ")
                  << atText(upload.at, now) << ", " << sinceText(upload.since, now) << ": " << upload.cause;
            break;
    }
    out() << Qt::endl;
    out() << "last accepted upload: " << atText(report.lastAcceptedAt, now) << Qt::endl;
    // The reason is added only when rows are held back, so a reason left in the report does not
    // appear beside a count of 0.
    out() << "held back: " << report.heldBackRows << (report.heldBackRows == 1 ? " row" : " rows")
          << (report.heldBackRows > 0 && !report.heldBackWhy.isEmpty() ? QStringLiteral(": ") + report.heldBackWhy
                                                                       : QString())
          << Qt::endl;
}

struct StatusOptions {
    // Starts with the defaults of StatusLimits and is replaced by what readLimits returns.
    StatusLimits limits;
    bool json = false;
    // Empty when no metrics file was asked for.
    QString prometheusFile;
};

// The limits from the command line; an error for an age it cannot read.
StatusOr<StatusLimits> readLimits(const QCommandLineParser& parser) {
    // An option that is not given leaves the default in place, since only the fields whose options
    // are set are assigned below.
    StatusLimits limits;
    // A setter for each option instead of a pointer to a field, because the critical age is
    // optional while the other three are plain numbers. The functions refer to the local limits
    // and are called only before it is returned.
    const struct {
        const char* option;
        std::function<void(qint64)> set;
    } ages[] = {
        {"max-pending-age", [&limits](qint64 age) { limits.maxPendingAgeSeconds = age; }},
        {"critical-pending-age", [&limits](qint64 age) { limits.criticalPendingAgeSeconds = age; }},
        {"warn-down", [&limits](qint64 age) { limits.warnDownSeconds = age; }},
        {"max-down", [&limits](qint64 age) { limits.maxDownSeconds = age; }},
    };
    for (const auto& age : ages) {
        const QString option = QString::fromLatin1(age.option);
        if (!parser.isSet(option)) {
            continue;
        }
        const std::optional<qint64> seconds = parseAge(parser.value(option));
        // Zero is a value like any other here; it is the missing value, not a zero age, that makes
        // the option an error.
        if (!seconds) {
            return Status::error(QStringLiteral("--%1 takes a number of seconds, or of minutes, hours or days with m, "
                                                "h or d after it (e.g. 30m, 2h); not %2")
                                     .arg(option, parser.value(option)));
        }
        age.set(*seconds);
    }
    return limits;
}

// What status prints with --json when it could not even begin: a usage error.
int usageErrorAsJson(const QString& error) {
    // Uses keys that statusJson uses too, so a reader can take state, exitStatus, summary,
    // problems and errors from either object without knowing which one it got. The remaining keys
    // are absent.
    const QJsonObject root{{QStringLiteral("state"), severityName(Severity::Unknown)},
                           {QStringLiteral("exitStatus"), static_cast<int>(Severity::Unknown)},
                           {QStringLiteral("summary"), QStringLiteral("ATTENDANCE UNKNOWN - ") + error},
                           {QStringLiteral("problems"), QJsonArray()},
                           {QStringLiteral("errors"), QJsonArray{error}}};
    out() << QJsonDocument(root).toJson(QJsonDocument::Indented);
    // The JSON text is written without Qt::endl, so the buffer is emptied explicitly.
    out().flush();
    return static_cast<int>(Severity::Unknown);
}

// The terminals whose link is down as the running station reports them, the longest down first.
QJsonArray terminalsDownJson(const Verdict& verdict) {
    QJsonArray down;
    // Keeps the order terminalsDown returns. The array is empty, not null, when it names no
    // terminal.
    for (const TerminalReport& terminal : terminalsDown(verdict)) {
        down.append(QJsonObject{{QStringLiteral("address"), terminal.address},
                                {QStringLiteral("name"), terminal.name},
                                {QStringLiteral("since"), timeJson(terminal.link.since)},
                                {QStringLiteral("note"), terminal.link.note}});
    }
    return down;
}

QJsonObject statusJson(const StationObservation& seen, const Verdict& verdict, const StatusOptions& options,
                       const FolderSettings& settings, const QString& summary) {
    QJsonObject settingsJson;
    for (const FolderSettings::Value& v : settings.values) {
        // A setting that could not be read appears as null, so its key is there in either case.
        settingsJson.insert(QString::fromLatin1(v.name), v.value ? QJsonValue(*v.value) : QJsonValue::Null);
    }
    QJsonObject credentialsJson;
    // Gives either the user's name or the problem, and no password in either case.
    if (settings.credentials.status) {
        credentialsJson.insert(QStringLiteral("user"), settings.credentials.credentials.userName);
    } else {
        credentialsJson.insert(QStringLiteral("problem"), describeStatus(settings.credentials.status));
    }
    QJsonArray problems;
    for (const Problem& problem : verdict.problems) {
        problems.append(QJsonObject{{QStringLiteral("severity"), severityName(problem.severity)},
                                    {QStringLiteral("text"), problem.text}});
    }
    QJsonValue station = QJsonValue::Null;
    if (seen.report) {
        // The report is encoded by encodeStationReport and parsed back, so this object has that
        // encoder's fields and a field added there appears here without a change. "stale" is added
        // on top, since it is a judgement made now and not part of the report.
        QJsonObject report = QJsonDocument::fromJson(encodeStationReport(*seen.report)).object();
        report.insert(QStringLiteral("stale"), !verdict.liveReport.has_value());
        station = report;
    }
    const StatusLimits& limits = options.limits;
    // The state and the exit status come from the same value, so the printed object and the
    // process's result agree. For "pid", seen.lock is reached only when verdict.running is true:
    // judgeStation must not call a station running without a lock that was read.
    QJsonObject root{
        {QStringLiteral("state"), severityName(verdict.state)},
        {QStringLiteral("exitStatus"), static_cast<int>(verdict.state)},
        {QStringLiteral("summary"), summary},
        {QStringLiteral("folder"), seen.folder},
        {QStringLiteral("time"), timeJson(seen.now)},
        {QStringLiteral("running"), verdict.running},
        {QStringLiteral("pid"), verdict.running && seen.lock->pid > 0 ? QJsonValue(seen.lock->pid) : QJsonValue::Null},
        {QStringLiteral("station"), station},
        {QStringLiteral("terminalsDown"), terminalsDownJson(verdict)},
        {QStringLiteral("settings"), settingsJson},
        {QStringLiteral("server"), settings.server
                                       ? QJsonValue(serverJson(*settings.server, settings.authorities.has_value()))
                                       : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("caFile"), authoritiesJson(settings)},
        {QStringLiteral("credentials"), credentialsJson},
        {QStringLiteral("database"), settings.database},
        {QStringLiteral("maxPendingAgeSeconds"), limits.maxPendingAgeSeconds},
        {QStringLiteral("criticalPendingAgeSeconds"),
         limits.criticalPendingAgeSeconds ? QJsonValue(*limits.criticalPendingAgeSeconds) : QJsonValue::Null},
        {QStringLiteral("warnDownSeconds"), limits.warnDownSeconds},
        {QStringLiteral("maxDownSeconds"), limits.maxDownSeconds},
        {QStringLiteral("problems"), problems},
        {QStringLiteral("errors"), QJsonArray::fromStringList(seen.errors)},
    };
    // Without figures from the database these keys are missing altogether, so a reader must not
    // take an absent pendingRows for 0.
    if (seen.health) {
        const StationHealth& health = *seen.health;
        root.insert(QStringLiteral("rosterSize"), health.rosterSize);
        root.insert(QStringLiteral("punchesToday"), health.punchesToday);
        root.insert(QStringLiteral("pendingRows"), health.pendingRows);
        root.insert(QStringLiteral("unreadablePendingRows"), health.unreadablePendingRows);
        root.insert(QStringLiteral("pendingWithoutStoredTime"), health.pendingWithoutStoredTime);
        // The age comes from the verdict, so it is the one the limits were applied to; the newest
        // accepted punch below has no age.
        root.insert(QStringLiteral("oldestPending"), punchJson(health.oldestPending, verdict.oldestPendingAgeSeconds));
        root.insert(QStringLiteral("newestAccepted"), punchJson(health.newestAccepted));
        root.insert(QStringLiteral("storedRows"), health.storedRows);
        root.insert(QStringLiteral("acceptedRows"), health.acceptedRows());
        root.insert(QStringLiteral("lastStoredAt"), timeJson(health.lastStoredAt));
    }
    return root;
}

void printStatus(const StationObservation& seen, const Verdict& verdict, const FolderSettings& settings,
                 const QString& summary) {
    const QDateTime& now = seen.now;
    // The summary goes first because monitoring systems commonly show or keep only the first line
    // of a plugin's output.
    out() << summary << Qt::endl;
    out() << "folder: " << seen.folder << Qt::endl;
    // Without a lock result there is no line at all, since "not running" would claim something
    // that was not found out.
    if (seen.lock) {
        out() << "station: "
              << (seen.lock->held ? (seen.lock->pid > 0 ? QStringLiteral("running (PID %1)").arg(seen.lock->pid)
                                                        : QStringLiteral("running"))
                                  : QStringLiteral("not running"));
        // Version and start time are printed only from a live report; an old one would describe a
        // station that has since ended or been replaced.
        if (seen.report && verdict.liveReport) {
            out() << ", version " << seen.report->version << ", started " << shownTime(seen.report->started);
        }
        out() << Qt::endl;
    }
    if (seen.report) {
        printReport(*seen.report, verdict.liveReport.has_value(), now);
    }
    printFolderSettings(settings);
    if (seen.health) {
        const StationHealth& health = *seen.health;
        out() << "roster: " << health.rosterSize << " employees" << Qt::endl;
        out() << "punches today (" << now.date().toString(Qt::ISODate) << "): " << health.punchesToday << Qt::endl;
        out() << "pending: " << health.pendingRows;
        if (health.unreadablePendingRows > 0) {
            out() << " (" << health.unreadablePendingRows << " without a readable date and time)";
        }
        // Builds the line in pieces: the count is already out, and the unreadable rows, the oldest
        // punch and the rows without a stored time are added only where there are some. Qt::endl
        // after them closes it.
        if (health.oldestPending) {
            out() << ", oldest stored " << shownTime(health.oldestPending->storedAt) << ", "
                  << describeAge(verdict.oldestPendingAgeSeconds.value_or(0))
                  << " ago: " << describePunch(*health.oldestPending);
        }
        if (health.pendingWithoutStoredTime > 0) {
            out() << "; " << health.pendingWithoutStoredTime << " with no stored time";
        }
        out() << Qt::endl;
        out() << "newest accepted: "
              << (health.newestAccepted ? describePunch(*health.newestAccepted) : QStringLiteral("none")) << Qt::endl;
        out() << "stored: " << health.storedRows << (health.storedRows == 1 ? " punch" : " punches") << " ("
              << health.acceptedRows() << " accepted)";
        if (health.lastStoredAt.isValid()) {
            out() << ", the newest stored " << atText(health.lastStoredAt, now);
        }
        out() << Qt::endl;
    }
    // Errors are things that could not be read or done during this look, problems are what the
    // verdict found wrong; both can be present at once.
    for (const QString& error : seen.errors) {
        out() << "error: " << error << Qt::endl;
    }
    for (const Problem& problem : verdict.problems) {
        out() << "problem: [" << severityName(problem.severity) << "] " << problem.text << Qt::endl;
    }
    out() << "health: " << severityName(verdict.state).toLower() << Qt::endl;
}

// One look at a station folder, judged as a monitoring plugin judges: never writes into the folder, and works
// beside a running station.
int status(const QString& folder, const StatusOptions& options) {
    // look owns all that follows. seen refers into it without const because a failed metrics file
    // adds an error to it below.
    StationLook look =
        observeStation(folder, Clock::system(), QSysInfo::machineHostName(), QCoreApplication::applicationVersion());
    StationObservation& seen = look.seen;
    const FolderSettings& settings = look.settings;
    Verdict verdict = judgeStation(seen, options.limits);
    if (!options.prometheusFile.isEmpty()) {
        // Written atomically, readable by node_exporter's user; a file that cannot be written makes the look UNKNOWN.
        const QString path = QFileInfo(options.prometheusFile).absoluteFilePath();
        // The metrics are made from the first verdict. If they cannot be written, the error joins
        // the observation and the station is judged again, so the exit status tells the monitoring
        // job that the file it reads was not renewed.
        if (Status status = writeMetricsFile(path, prometheusText(seen, verdict)); !status) {
            seen.errors.append(describeStatus(status));
            verdict = judgeStation(seen, options.limits);
        }
    }
    // Made after the possible second judgement, so the summary line and the exit status speak of
    // the same verdict.
    const QString summary = summaryLine(seen, verdict, options.limits);
    if (options.json) {
        out() << QJsonDocument(statusJson(seen, verdict, options, settings, summary)).toJson(QJsonDocument::Indented);
        out().flush();
    } else {
        printStatus(seen, verdict, settings, summary);
    }
    return static_cast<int>(verdict.state);
}

constexpr char kUsage[] =
    "usage: station-setup init|credentials|roster|download|check|show|status [--dir DIR] ... (see --help)";

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("station-setup"));
    QCoreApplication::setApplicationVersion(QStringLiteral(STATION_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(
            "Prepares an attendance station folder and shows how the station on it is doing.\n"
            "Every command works on --dir DIR, by default the folder the package's unit runs the\n"
            "station on: %1.\n\n"
            "  init --unit ID --server HOST --terminal ADDR[=NAME] [--terminal ...] [--user NAME] [--ca FILE]\n"
            "       [--force] [--unit-change]\n"
            "      writes the three settings files and creates the database when it is absent, all\n"
            "      owner-only; --terminal once for each terminal of the station, with a short name for\n"
            "      the operator after = if wanted; with --user, reads the server password from standard\n"
            "      input (twice on a terminal). HOST is host or host:port for plain HTTP, or\n"
            "      https://host[:port] for HTTPS; ADDR is a host name or address, with :port when not\n"
            "      4370. With --ca, an https server's certificate is checked against FILE's authority\n"
            "      (copied to the folder as ca.pem) instead of the system's certificate store. A changed\n"
            "      unit id needs --unit-change. Refused while a station runs on the folder.\n"
            "  credentials [--user NAME]\n"
            "      replaces the server credentials alone, the password read from standard input as init\n"
            "      reads it; without --user, for the user the file names now. A station running on the\n"
            "      folder uses them at once.\n"
            "  roster --file FILE\n"
            "      replaces the station's roster with a roster document (the web service's format).\n"
            "  download [--clear]\n"
            "      downloads each terminal's stored log into the database, in turn (the station must not\n"
            "      be running); with --clear, then clears a terminal's log, only when its download was\n"
            "      complete and every entry could be stored. Exits 0 only when every entry of every\n"
            "      terminal is in the database (and, with --clear, every terminal's log was cleared).\n"
            "  check\n"
            "      whether the settings reach what they name: pings the terminal and the server, connects\n"
            "      to the terminal and reads its clock and log count (changing nothing; while a station\n"
            "      runs on the folder, the terminal's state comes from the station instead), asks the\n"
            "      server's time and the roster with the stored credentials. One line a step with its\n"
            "      outcome; exits 0 only when every step passed.\n"
            "  show\n"
            "      prints the decoded settings, each between brackets, the server address as the station\n"
            "      reads it and the certificates of ca.pem; never the password.\n"
            "  status [--max-pending-age AGE] [--critical-pending-age AGE] [--warn-down AGE]\n"
            "         [--max-down AGE] [--json] [--prometheus FILE]\n"
            "      judges the station as a monitoring plugin does: a summary line with performance data,\n"
            "      then the station's state, the settings, the roster, today's punches, the pending ones.\n"
            "      Exit status 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (a usage or read error).\n"
            "The other commands exit 0 when done, 1 when not, 3 on a usage error.")
            .arg(defaultStationFolder()));
    // The two options are kept in variables because main handles them itself, after parse().
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("init, credentials, roster, download, check, show or status"));
    // The options are declared once for all commands, and the parser does not tie them to one. An
    // option that the chosen command does not look at is accepted without a message, so a command
    // has to check for what it needs, as roster does with --file.
    parser.addOptions({
        {QStringLiteral("dir"), QStringLiteral("The station folder (default: %1).").arg(defaultStationFolder()),
         QStringLiteral("DIR")},
        {QStringLiteral("unit"), QStringLiteral("Organisation unit id (skpd.txt)."), QStringLiteral("ID")},
        {QStringLiteral("server"),
         QStringLiteral("Web service: host or host:port for plain HTTP, https://host[:port] for HTTPS (node1.txt)."),
         QStringLiteral("HOST")},
        {QStringLiteral("ca"),
         QStringLiteral("init: the certificate (PEM) of the private authority an https server's certificate comes "
                        "from; copied to the folder as ca.pem."),
         QStringLiteral("FILE")},
        {QStringLiteral("terminal"),
         QStringLiteral("Terminal address, with a short name after = if wanted (node2.txt); once for each "
                        "terminal."),
         QStringLiteral("ADDR[=NAME]")},
        {QStringLiteral("user"), QStringLiteral("Server user name; the password is read from standard input."),
         QStringLiteral("NAME")},
        {QStringLiteral("force"),
         QStringLiteral("Replace existing settings files; removes links and other users' files under the station's "
                        "file names.")},
        {QStringLiteral("unit-change"),
         QStringLiteral("init --force: go on although the unit id changes (the terminal's whole log is then stored "
                        "and uploaded again under the new one).")},
        {QStringLiteral("file"), QStringLiteral("Roster document for the roster command."), QStringLiteral("FILE")},
        {QStringLiteral("clear"), QStringLiteral("download: clear the terminal's log after a complete download.")},
        {QStringLiteral("max-pending-age"),
         QStringLiteral("status: how long a punch may wait for the server, from when it was stored, before it is a "
                        "WARNING; seconds, or with m, h or d (default 1h)."),
         QStringLiteral("AGE")},
        {QStringLiteral("critical-pending-age"),
         QStringLiteral("status: how long before a waiting punch is CRITICAL (default: never by its age alone)."),
         QStringLiteral("AGE")},
        {QStringLiteral("warn-down"),
         QStringLiteral("status: how long the server may not answer, or the terminal link be down, before it is a "
                        "WARNING (default 1m)."),
         QStringLiteral("AGE")},
        {QStringLiteral("max-down"),
         QStringLiteral("status: how long the server may not answer, or the terminal link be down, before it is "
                        "CRITICAL (default 15m)."),
         QStringLiteral("AGE")},
        {QStringLiteral("json"), QStringLiteral("status: print one JSON object instead of the screen, errors too.")},
        {QStringLiteral("prometheus"),
         QStringLiteral("status: also write the figures as a textfile for node_exporter's textfile collector "
                        "(replaced atomically)."),
         QStringLiteral("FILE")},
    });
    // Searched as plain text, before parsing, because the answer is needed for the very case in
    // which parsing fails.
    const QStringList arguments = QCoreApplication::arguments();
    // A monitoring job that asked for JSON gets JSON, a usage error included.
    const bool jsonWanted =
        arguments.contains(QStringLiteral("--json")) && arguments.contains(QStringLiteral("status"));
    const auto usageError = [jsonWanted](const QString& error) {
        // The message and the short usage go to standard error in both cases. With JSON wanted,
        // the object is printed to standard output as well, and the exit status is the same number
        // either way.
        fail(error + QStringLiteral("\n") + QString::fromLatin1(kUsage));
        return jsonWanted ? usageErrorAsJson(error) : static_cast<int>(kUsageError);
    };
    // parse() only reports a failure. process() would print it and end the program with status 1
    // on its own, which a monitoring job reads as WARNING, and no JSON would be printed.
    if (!parser.parse(arguments)) {
        return usageError(parser.errorText());
    }
    // showHelp() and showVersion() end the process and do not return, so both work without a
    // command.
    if (parser.isSet(helpOption)) {
        parser.showHelp(0);
    }
    if (parser.isSet(versionOption)) {
        parser.showVersion();
    }

    const QStringList positional = parser.positionalArguments();
    // Covers no command as well as two. An unquoted value with a space in it ends up here too,
    // since its second word counts as another positional argument.
    if (positional.size() != 1) {
        return usageError(QStringLiteral("one command, please"));
    }
    // A relative --dir is taken from the current directory and made absolute once, so messages
    // name the full path and all the commands work on the same folder.
    const QString folder =
        QDir(parser.isSet(QStringLiteral("dir")) ? parser.value(QStringLiteral("dir")) : defaultStationFolder())
            .absolutePath();
    const QString& command = positional.first();
    if (command == QLatin1String("init")) {
        return init(parser, folder);
    }
    if (command == QLatin1String("credentials")) {
        return replaceCredentials(parser, folder);
    }
    if (command == QLatin1String("roster")) {
        return importRoster(parser, folder);
    }
    if (command == QLatin1String("download")) {
        return download(parser, folder);
    }
    if (command == QLatin1String("check")) {
        // checkStation prints its own lines through the stream it is given; only its overall
        // result is turned into the exit status here.
        return checkStation(folder, out()) ? kDone : kFailed;
    }
    if (command == QLatin1String("show")) {
        return show(folder);
    }
    if (command == QLatin1String("status")) {
        // Read before the folder is looked at, so a mistyped age is a usage error and does not
        // come out as a judgement made with default limits.
        StatusOr<StatusLimits> limits = readLimits(parser);
        if (!limits) {
            return usageError(describeStatus(limits.status()));
        }
        // The values are matched to the fields of StatusOptions by position, so their order has to
        // follow the struct. Without --prometheus the parser gives an empty string, which status()
        // takes as no file wanted.
        StatusOptions options{*limits, parser.isSet(QStringLiteral("json")),
                              parser.value(QStringLiteral("prometheus"))};
        return status(folder, options);
    }
    return usageError(
        QStringLiteral("unknown command %1 (init, credentials, roster, download, check, show or status)").arg(command));
}
