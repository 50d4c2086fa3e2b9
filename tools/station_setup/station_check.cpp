/*
 * Checks a station folder from its settings to its server and prints a line for each step, then a
 * summary. checkStation runs the steps in order and reports them through one Steps object, whose
 * failure count also decides the return value. Only unusable settings end the run early; after
 * other failures it goes on, so one run can show several faults. Whether a terminal is asked
 * directly or judged from the running station's state file depends on the station lock. The server
 * requests pass through a tap that keeps the HTTP status of the latest reply.
 */
#include "station_check.h"

#include "credentials.h"
#include "curl_transport.h"
#include "linux_ping_platform.h"
#include "ping_ipv4.h"
#include "reachability_monitor.h"
#include "server_address.h"
#include "server_client.h"
#include "settings.h"
#include "station_lock.h"
#include "station_state_file.h"
#include "station_verdict.h"
#include "status_words.h"
#include "terminal_address.h"
#include "terminal_factory.h"
#include "terminal_messages.h"

#include <QStringList>

#include <vector>

#include <cerrno>
#include <cstring>

namespace station {
namespace {

// Prints and counts the steps. Both passed and failed go through line, so the totals in summary
// agree with the lines printed, and summary belongs after the last step.
class Steps {
public:
    explicit Steps(QTextStream& out) : m_out(out) {}

    void passed(const QString& name, const QString& what) { line(name, true, what); }
    void failed(const QString& name, const QString& why) { line(name, false, why); }
    bool allPassed() const { return m_failed == 0; }
    void summary() {
        if (m_failed == 0) {
            m_out << "check: ok, all " << m_count << " steps passed" << Qt::endl;
        } else {
            m_out << "check: FAILED, " << m_failed << " of " << m_count << " steps failed" << Qt::endl;
        }
    }

private:
    void line(const QString& name, bool ok, const QString& text) {
        ++m_count;
        m_failed += ok ? 0 : 1;
        // Line breaks in the text become spaces to keep one step on one line, such as "server
        // time: FAILED - HTTP 503". Qt::endl flushes, so a result is seen before a slow next step
        // begins.
        m_out << name << (ok ? ": ok - " : ": FAILED - ") << QString(text).replace(u'\n', u' ') << Qt::endl;
    }

    QTextStream& m_out;
    int m_count = 0;
    int m_failed = 0;
};

// Remembers the status of the last reply, which the server client reads past: a refusal is told by its status.
class ReplyStatusTap : public HttpTransport {
public:
    // Holds only a reference: the inner transport must outlive the tap.
    explicit ReplyStatusTap(HttpTransport& inner) : m_inner(inner) {}
    StatusOr<HttpReply> send(const HttpRequest& request) override {
        StatusOr<HttpReply> reply = m_inner.send(request);
        // 0 stands for a send that brought no reply. Each send overwrites the value, so it must be
        // read before the next request.
        m_lastStatus = reply ? reply->status : 0;
        return reply;
    }
    int lastStatus() const { return m_lastStatus; }

private:
    HttpTransport& m_inner;
    int m_lastStatus = 0;
};

QString stamp(const CivilTime& time) {
    return time.paddedDateText() + u' ' + time.timeText();
}

// Qt::ISODate prints no offset for a plain local time; converting to a fixed offset first makes it
// show, as in "+02:00".
QString shownTime(const QDateTime& time) {
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}

// How a clock stands against this computer's.
QString againstThisComputer(const CivilTime& time) {
    // Positive when the other clock is later: 10:05:00 against 10:00:00 here gives 300, "ahead
    // of". Both callers have checked isTerminalTime before they come here.
    const qint64 ahead = QDateTime::currentDateTime().secsTo(time.toLocalDateTime());
    if (ahead == 0) {
        return QStringLiteral("as this computer's");
    }
    return QStringLiteral("%1 %2 this computer")
        .arg(describeAge(ahead < 0 ? -ahead : ahead),
             ahead < 0 ? QStringLiteral("behind") : QStringLiteral("ahead of"));
}

// Reports exactly one step for each of the three outcomes. The peer word and the host go into the
// step's name, which tells several terminals apart.
void ping(Steps& steps, PingIPv4& pinger, const QString& peer, const QString& host) {
    const QString name = QStringLiteral("ping %1 %2").arg(peer, host);
    const CheckResult result = probeHost(pinger, host);
    switch (result.outcome) {
        case CheckResult::Outcome::Answered:
            steps.passed(name, QStringLiteral("answered in %1 ms").arg(result.roundTripMs));
            return;
        case CheckResult::Outcome::NotResolved:
            // An empty host means there was nothing to look up, so the settings are named as the
            // cause rather than name resolution.
            steps.failed(name, result.host.isEmpty() ? QStringLiteral("no address in the settings")
                                                     : QStringLiteral("the name %1 is not found").arg(result.host));
            return;
        case CheckResult::Outcome::NoAnswer:
            // Tested before the timeout and the general case, since the cure lies on this computer
            // and not with the host.
            if (result.icmpRefused()) {
                steps.failed(name, QStringLiteral("the system refuses ICMP to this program: run it as root, or allow "
                                                  "the user's group in net.ipv4.ping_group_range"));
            } else if (result.reason == kPingReasonNoReply && result.systemError == ETIMEDOUT) {
                // Only a missing reply together with ETIMEDOUT is told as a timeout; other
                // failures are shown in the system's own words.
                steps.failed(name,
                             QStringLiteral("no answer within %1 s").arg(ReachabilityMonitor::kProbeTimeoutMs / 1000));
            } else {
                steps.failed(
                    name,
                    QStringLiteral("ping failed: %1").arg(QString::fromLocal8Bit(std::strerror(result.systemError))));
            }
            return;
    }
}

// The running station holds the terminal's one connection: what its state file says of the link.
void terminalFromStation(Steps& steps, const QString& name, const QString& folder, const LockHolder& holder,
                         qsizetype terminal) {
    // The PID is named only when the lock's holder gives a positive one.
    const QString station =
        holder.pid > 0 ? QStringLiteral("the station (PID %1)").arg(holder.pid) : QStringLiteral("the station");
    const StatusOr<std::optional<StationReport>> read = readStationReport(folder);
    if (!read) {
        steps.failed(
            name,
            QStringLiteral("%1 runs, and its state cannot be read: %2").arg(station, describeStatus(read.status())));
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    // The test for a missing report comes first, as the report may be dereferenced only when there
    // is one. A stale report fails the step too: its last "up" would say nothing of the link now.
    if (!*read || isStationReportStale(**read, now, holder.pid)) {
        steps.failed(name, QStringLiteral("%1 runs, and its %2 does not tell how it is now (missing or stale)")
                               .arg(station, QString::fromLatin1(kStationStateFile)));
        return;
    }
    // A station of several tells each terminal's link in its place; one of the previous version, its one link.
    const StationReport& report = **read;
    const PeerReport& link = terminal < report.terminals.size() ? report.terminals[terminal].link : report.terminalLink;
    // Left out of the message when the report holds no valid time. The age is measured to the same
    // moment as the staleness above.
    const QString since =
        link.since.isValid()
            ? QStringLiteral(" since %1 (%2)").arg(shownTime(link.since), describeAge(link.since.secsTo(now)))
            : QString();
    // Only Up passes; every other state is told as down.
    if (link.state == Reach::Up) {
        steps.passed(name, QStringLiteral("%1 holds the link, up%2; its clock and log are read only while no station "
                                          "runs on the folder")
                               .arg(station, since));
    } else {
        // The note is added only if something is left after trimming. All three texts are filled
        // in one pass, so a "%1" within the note is not taken for a place to fill.
        steps.failed(name,
                     QStringLiteral("%1 has no link to it, down%2%3")
                         .arg(station, since,
                              link.note.trimmed().isEmpty() ? QString() : QStringLiteral(": ") + link.note.trimmed()));
    }
}

// Opens a connection of its own, so it is called only once the lock is known not to be held. It
// gathers clock, log and entry count first and judges them after disconnecting, so that each
// outcome past a successful connect releases the terminal.
void terminalItself(Steps& steps, const QString& name, const TerminalAddress& address) {
    std::unique_ptr<TerminalControl> terminal = makeTcpTerminal();
    if (TerminalStatus status = terminal->connectTerminal(address.host(), address.port()); !status) {
        steps.failed(name, QStringLiteral("cannot connect: %1").arg(describeTerminalStatus(status)));
        return;
    }
    CivilTime clock;
    const TerminalStatus clockRead = terminal->readTerminalClock(kTerminalNumber, clock);
    // The log is not asked for once the clock has failed; loaded then repeats the clock's failure,
    // which is the one reported below.
    const TerminalStatus loaded = clockRead ? terminal->loadAttendanceLog(kTerminalNumber) : clockRead;
    const int entries = terminal->loadedEntryCount();
    (void)terminal->disconnectTerminal();
    if (!clockRead) {
        steps.failed(
            name, QStringLiteral("connected, but its clock cannot be read: %1").arg(describeTerminalStatus(clockRead)));
    } else if (!loaded) {
        steps.failed(name,
                     QStringLiteral("connected, but its log cannot be opened: %1").arg(describeTerminalStatus(loaded)));
    } else if (!clock.isTerminalTime()) {
        // A readable clock with an impossible date still fails the step, although connection and
        // log are in order.
        steps.failed(name, QStringLiteral("its clock reads %1, no time of the terminal's calendar (%2 to %3): the "
                                          "station never sends a punch stamped so")
                               .arg(stamp(clock))
                               .arg(kTerminalFirstYear)
                               .arg(kTerminalLastYear));
    } else {
        steps.passed(name, QStringLiteral("connected; its clock %1 (%2); %3 %4 in its log")
                               .arg(stamp(clock), againstThisComputer(clock))
                               .arg(entries)
                               .arg(entries == 1 ? QStringLiteral("entry") : QStringLiteral("entries")));
    }
}

// Why a reply of that status is of no use, naming the user for a refusal of the credentials.
QString refusal(int httpStatus, const QString& userName) {
    // HTTP uses 401 for missing or wrong credentials and 403 for a refused request, so the user is
    // worth naming. Another status, such as 503, is shown bare.
    if (httpStatus == 401 || httpStatus == 403) {
        return QStringLiteral("HTTP %1: the server refuses user %2 with this password").arg(httpStatus).arg(userName);
    }
    return QStringLiteral("HTTP %1").arg(httpStatus);
}

}  // namespace

// Returns true only if no step failed. With n terminals a full run has 5 + 2n steps: settings,
// credentials, the server's ping, its time and its roster, and a ping and a connection step for
// each terminal. One terminal in good order thus ends with "all 7 steps passed".
bool checkStation(const QString& folder, QTextStream& out) {
    Steps steps(out);
    const StatusOr<Settings> settings = loadSettings(folder);
    // Without settings there is no host to parse, so the settings' own failure is carried on in
    // its place.
    const StatusOr<ServerAddress> server =
        settings ? ServerAddress::parse(settings->serverHost) : StatusOr<ServerAddress>(settings.status());
    // Everything below needs the unit, the terminals or the server's host, so this is the one
    // failure that ends the run. A bad server address counts as a fault of the settings step.
    if (!settings || !server) {
        steps.failed(QStringLiteral("settings"), describeStatus(settings ? server.status() : settings.status()));
        steps.summary();
        return false;
    }
    const QList<TerminalSetting> terminals = settings->terminals();
    QStringList labels;
    for (const TerminalSetting& terminal : terminals) {
        labels.append(terminal.label());
    }
    steps.passed(QStringLiteral("settings"),
                 QStringLiteral("unit %1, terminal%2 %3, server %4")
                     .arg(settings->unitId, terminals.size() > 1 ? QStringLiteral("s") : QString(),
                          labels.join(QStringLiteral(", ")), server->shown()));
    const CredentialsLoad credentials = loadCredentials(folder);
    if (credentials.status) {
        steps.passed(QStringLiteral("credentials"), QStringLiteral("user %1").arg(credentials.credentials.userName));
    } else {
        // The run goes on, as the pings and the terminals need no credentials. The server is still
        // asked, with whatever the load left in credentials.
        steps.failed(QStringLiteral("credentials"), describeStatus(credentials.status));
    }

    // Each terminal the settings name gets its steps; the server, one.
    LinuxPingPlatform platform;
    PingIPv4 pinger(platform);
    // Holds one entry for each terminal in the same order, failed parses included, because the
    // loop below pairs the two lists by index.
    std::vector<StatusOr<TerminalAddress>> addresses;
    for (const TerminalSetting& terminal : terminals) {
        addresses.push_back(TerminalAddress::parse(terminal.address, kTerminalPort));
        // An address that does not parse is still probed by its text as set, and its parse error
        // is reported in the terminal's own step below.
        ping(steps, pinger, QStringLiteral("terminal"), addresses.back() ? addresses.back()->host() : terminal.address);
    }
    ping(steps, pinger, QStringLiteral("server"), server->host());

    // Looked up once after the pings, so all terminals are judged by the same answer.
    const StatusOr<LockHolder> holder = StationLock::inspect(folder);
    for (qsizetype i = 0; i < terminals.size(); ++i) {
        const StatusOr<TerminalAddress>& address = addresses[static_cast<size_t>(i)];
        if (!address) {
            steps.failed(QStringLiteral("terminal %1").arg(terminals[i].address), describeStatus(address.status()));
            continue;
        }
        const QString name = QStringLiteral("terminal %1:%2").arg(address->host()).arg(address->port());
        // When the lock cannot be inspected, the step fails without connecting: a station may be
        // running and holding the terminal's connection.
        if (!holder) {
            steps.failed(name, QStringLiteral("whether a station runs on the folder cannot be told: %1")
                                   .arg(describeStatus(holder.status())));
        } else if (holder->held) {
            terminalFromStation(steps, name, folder, *holder, i);
        } else {
            terminalItself(steps, name, *address);
        }
    }

    CurlTransport curl;
    // Placed between the client and curl so that it sees the client's requests. Declared in this
    // order, the client goes first at the end of the scope, then the tap, then curl, so no
    // reference outlives its object.
    ReplyStatusTap transport(curl);
    ServerClient client(transport, *settings, credentials.credentials);
    const QString& user = credentials.credentials.userName;
    const StatusOr<ServerTime> time = client.fetchServerTime();
    if (!time) {
        // A fetch without a usable result is reported in its own words; only after that does the
        // status count. Division by 100 leaves the class: 204 gives 2 and goes on, 404 gives 4 and
        // is refused.
        steps.failed(QStringLiteral("server time"), describeStatus(time.status()));
    } else if (transport.lastStatus() / 100 != 2) {
        steps.failed(QStringLiteral("server time"), refusal(transport.lastStatus(), user));
    } else if (!time->isTerminalTime()) {
        steps.failed(QStringLiteral("server time"),
                     QStringLiteral("the reply reads as %1, no time the terminal's clock can take").arg(stamp(*time)));
    } else {
        steps.passed(QStringLiteral("server time"),
                     QStringLiteral("%1 (%2)").arg(stamp(*time), againstThisComputer(*time)));
    }
    // Must follow the whole server time step, since this request replaces the status the tap
    // holds.
    const StatusOr<RosterReading> roster = client.fetchRoster();
    if (!roster) {
        steps.failed(QStringLiteral("server roster"), describeStatus(roster.status()));
    } else if (transport.lastStatus() / 100 != 2) {
        steps.failed(QStringLiteral("server roster"), refusal(transport.lastStatus(), user));
    } else if (roster->tooLarge) {
        // Tested before the contents, so an oversized reply is reported by its size and not as an
        // empty or malformed roster.
        steps.failed(QStringLiteral("server roster"), QStringLiteral("the reply is larger than a roster may be"));
    } else if (!roster->holdsRoster()) {
        // A roster without employees fails as well; wellFormed then tells a valid but empty
        // document from a reply that is something else.
        steps.failed(QStringLiteral("server roster"),
                     roster->wellFormed
                         ? QStringLiteral("the roster of unit %1 holds no employee").arg(settings->unitId)
                         : QStringLiteral("the reply is no roster document"));
    } else {
        steps.passed(QStringLiteral("server roster"),
                     QStringLiteral("%1 employees for unit %2").arg(roster->entries.size()).arg(settings->unitId));
    }
    steps.summary();
    return steps.allPassed();
}

}  // namespace station
