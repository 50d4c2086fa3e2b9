// terminal-sim: a simulated fingerprint terminal that speaks the station's terminal protocol. Commands come on
// standard input, one a line; what it does goes to standard output, one line each.

#include "terminal_simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

using station::sim::TerminalSimulator;

// Checks the command line in full before it builds anything, then makes one TerminalSimulator for
// each address and starts them in order. After that the event loop drives everything on one
// thread: socket traffic and timers go to the simulators, and lines from standard input go through
// `run` to the one they name. A command therefore runs to its end before a connection is served
// again. The program returns 2 for an option value it refuses, 1 when a terminal cannot start, and
// otherwise ends by a quit command.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("terminal-sim"));
    // With the signal ignored, writing to a pipe whose reader has gone fails with an error; by
    // default it would end the process.
    std::signal(SIGPIPE, SIG_IGN);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated fingerprint terminal.\n"
        "Commands on standard input: punch ENROLL [YYYY-MM-DD HH:MM:SS], punch-raw ENROLL YYYY-MM-DD HH:MM:SS (the\n"
        "stamp as written, possible or not), key CODE, drop, refuse on|off, log, clock, silent on|off, garbage,\n"
        "stall-download N, slow-fetch MS MAX, slow-fetch off, slow-load MS, slow-load off, after MS COMMAND,\n"
        "echo TEXT, quit.\n"
        "With several --listen, each address is a terminal of its own, with its own log (--log once for each, in\n"
        "the same order): its output lines begin with @ADDR, and a command for it begins with @ADDR too (a command\n"
        "without one goes to the first terminal; quit ends them all)."));
    parser.addHelpOption();
    const QCommandLineOption listenOption(QStringLiteral("listen"),
                                          QStringLiteral("Address to listen on; repeated, one terminal each."),
                                          QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("TCP port."), QStringLiteral("N"),
                                        QString::number(station::kTerminalPort));
    const QCommandLineOption logOption(
        QStringLiteral("log"),
        QStringLiteral("Stored log, loaded at start and saved after every change; one for each --listen."),
        QStringLiteral("FILE"));
    const QCommandLineOption everyOption(QStringLiteral("punch-every"),
                                         QStringLiteral("Make a punch at this interval."), QStringLiteral("SECONDS"));
    const QCommandLineOption enrollOption(QStringLiteral("enroll"),
                                          QStringLiteral("Comma-separated enroll numbers for --punch-every."),
                                          QStringLiteral("LIST"));
    const QCommandLineOption fetchDelayOption(
        QStringLiteral("fetch-delay-ms"),
        QStringLiteral("Answer each log fetch this many milliseconds late (the station waits 3000 at most)."),
        QStringLiteral("MS"));
    const QCommandLineOption fetchMaxOption(QStringLiteral("fetch-max"),
                                            QStringLiteral("Hand out at most this many entries per log fetch."),
                                            QStringLiteral("N"));
    parser.addOptions(
        {listenOption, portOption, logOption, everyOption, enrollOption, fetchDelayOption, fetchMaxOption});
    // Answers --help and unknown options itself, by printing and leaving the program, so the code
    // below sees only options that were declared.
    parser.process(app);

    TerminalSimulator::Options options;
    // Independent terminals, as an office's doors are: each its own log, connection and switches. A shared log
    // would let one terminal's clear remove the other's punches.
    const QStringList listens = parser.values(listenOption);
    const QStringList logs = parser.values(logOption);
    // Logs are matched to addresses by position, so two --listen with one --log are refused.
    // Without --listen the default address counts as one value, so the list is never empty and a
    // single --log fits it.
    if (!logs.isEmpty() && logs.size() != listens.size()) {
        std::fprintf(stderr, "terminal-sim: give --log once for each --listen, or not at all\n");
        return 2;
    }
    std::vector<QHostAddress> addresses;
    for (const QString& listen : listens) {
        QHostAddress address;
        // Takes an address in numbers only; a name such as localhost is not looked up and fails
        // here.
        if (!address.setAddress(listen)) {
            std::fprintf(stderr, "terminal-sim: --listen needs a numeric address\n");
            return 2;
        }
        // Compares parsed addresses, not their text, so two spellings of one IPv6 address are
        // caught. Commands find a terminal by its address alone, so it has to be unique.
        for (const QHostAddress& other : addresses) {
            if (other.isEqual(address)) {
                std::fprintf(stderr, "terminal-sim: --listen %s is given twice\n", qPrintable(listen));
                return 2;
            }
        }
        addresses.push_back(address);
    }
    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    // The range has to be checked before the cast to 16 bits, which would turn 65616 into 80. Port
    // 0 is accepted: the system then picks a free one, and the simulator prints which.
    if (!ok || port > 65535) {
        std::fprintf(stderr, "terminal-sim: --port needs a number from 0 to 65535\n");
        return 2;
    }
    options.port = static_cast<quint16>(port);
    if (parser.isSet(everyOption)) {
        options.punchEvery = parser.value(everyOption).toDouble(&ok);
        if (!ok || options.punchEvery <= 0) {
            std::fprintf(stderr, "terminal-sim: --punch-every needs a positive number of seconds\n");
            return 2;
        }
        // Empty parts are skipped: "7,,9," gives 7 and 9, while "," gives nothing and is refused.
        // The simulator takes an index modulo the size of this list, so it must hold something.
        options.enrollList = parser.value(enrollOption).split(u',', Qt::SkipEmptyParts);
        if (options.enrollList.isEmpty()) {
            std::fprintf(stderr, "terminal-sim: --punch-every needs --enroll LIST\n");
            return 2;
        }
    }
    if (parser.isSet(fetchDelayOption)) {
        options.fetchDelayMs = parser.value(fetchDelayOption).toInt(&ok);
        if (!ok || options.fetchDelayMs < 0) {
            std::fprintf(stderr, "terminal-sim: --fetch-delay-ms needs a number of milliseconds, 0 or more\n");
            return 2;
        }
    }
    if (parser.isSet(fetchMaxOption)) {
        options.fetchMax = parser.value(fetchMaxOption).toInt(&ok);
        // The lower bound is 1 because the simulator treats 0 as no limit.
        if (!ok || options.fetchMax < 1 || options.fetchMax > station::protocol::kMaxFetchEntries) {
            std::fprintf(stderr, "terminal-sim: --fetch-max needs a number from 1 to %d\n",
                         station::protocol::kMaxFetchEntries);
            return 2;
        }
    }

    // Held by pointer because a QObject can be neither copied nor moved. Declared after `app`, so
    // the terminals are destroyed before it.
    std::vector<std::unique_ptr<TerminalSimulator>> terminals;
    for (size_t i = 0; i < addresses.size(); ++i) {
        TerminalSimulator::Options own = options;
        own.address = addresses[i];
        // The index is in range because the two lists were found equal in size above, unless no
        // log was given. An empty name means the log lives in memory only.
        own.logFile = logs.isEmpty() ? QString() : logs[static_cast<qsizetype>(i)];
        // One terminal speaks as it always did; several say which of them speaks.
        own.linePrefix = addresses.size() > 1 ? QStringLiteral("@%1 ").arg(addresses[i].toString()) : QString();
        // Each its own turn through the employees, spread over the period.
        own.firstEnroll = static_cast<int>(i);
        // With a period of 60 seconds and three terminals the offsets are 0, 20 and 40 seconds.
        own.punchOffset = options.punchEvery * static_cast<double>(i) / static_cast<double>(addresses.size());
        terminals.push_back(std::make_unique<TerminalSimulator>(own));
        if (!terminals.back()->start()) {
            return 1;
        }
    }
    // "@ADDR COMMAND" for the terminal on ADDR, a bare command for the first; false when the program is to end.
    const auto run = [&terminals](const QString& line) {
        const bool addressed = line.startsWith(u'@');
        const QString command = addressed ? line.section(u' ', 1) : line;
        if (command == u"quit") {  // the program ends, and every terminal says goodbye
            for (const auto& terminal : terminals) {
                (void)terminal->runCommand(command);
            }
            return false;
        }
        if (!addressed) {
            return terminals.front()->runCommand(command);
        }
        const QString target = line.section(u' ', 0, 0).mid(1);
        for (const auto& terminal : terminals) {
            // The target is parsed before it is compared, so it need not be spelled as it was on
            // the command line.
            if (QHostAddress(target).isEqual(terminal->address())) {
                return terminal->runCommand(command);
            }
        }
        std::printf("unknown terminal: %s\n", qPrintable(target));
        std::fflush(stdout);
        // A mistyped address is reported, and the program goes on.
        return true;
    };

    // Standard input may end (a demo started with </dev/null): the terminal then keeps running without commands.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    // Bytes of a line whose end has not come yet, kept from one read to the next.
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        // Read straight from the descriptor. A buffered reader could take in several lines and
        // keep some back, and the notifier would not fire for those.
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            return;
        }
        if (n <= 0) {
            // At its end the descriptor stays readable, so the notifier would fire without pause
            // if left on.
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, n);
        qsizetype end;
        // One read may bring several lines or part of one: after "log\nclo" the log command runs
        // and "clo" waits.
        while ((end = pending.indexOf('\n')) >= 0) {
            // Decoded only once the line is whole, so a UTF-8 character split between two reads
            // survives.
            QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            if (line.endsWith(u'\r')) {
                line.chop(1);
            }
            if (!run(line)) {
                // Lines that came in behind the quit are not run.
                input.setEnabled(false);
                QCoreApplication::quit();
                return;
            }
        }
    });
    return QCoreApplication::exec();
}
