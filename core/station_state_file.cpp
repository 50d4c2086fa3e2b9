/*
 * Turns a StationReport into the JSON state file and back, judges whether such a file is still
 * current, and paces its rewriting. Writing goes from StationReportPublisher through
 * writeStationReport and encodeStationReport to replaceFolderFile; reading goes from
 * readStationReport through decodeStationReport, which pulls members out with nested Readers. A
 * Reader does not stop at a bad member: it keeps the first problem, hands back a default and goes
 * on, so the decoded values count only once the problem has been checked. The publisher compares
 * new reports with the last one written, apart from the time stamp, and update() and tick() share
 * its pending flag and last write time.
 */
#include "station_state_file.h"

#include "folder_file.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace station {
namespace {

// The names of an enumeration's values in the file.
template <typename Enum>
struct Named {
    Enum value;
    // Plain Latin-1 text, since nameOf and Reader::choice both read it that way.
    const char* name;
};

// The first entry of each table is what Reader::choice hands back for a text it cannot match, so
// the neutral value belongs there.
constexpr Named<Reach> kPeerStates[] = {{Reach::Unknown, "unknown"}, {Reach::Up, "up"}, {Reach::Down, "down"}};
constexpr Named<UploadOutcome> kUploadOutcomes[] = {{UploadOutcome::None, "none"},
                                                    {UploadOutcome::Accepted, "accepted"},
                                                    {UploadOutcome::Refused, "refused"},
                                                    {UploadOutcome::NoReply, "noReply"}};

// A value without a row in the table yields an empty string, which Reader::choice refuses on
// reading. A new enumerator therefore needs its row here, or the station writes files that do not
// decode.
template <typename Enum, size_t N>
QString nameOf(Enum value, const Named<Enum> (&names)[N]) {
    for (const Named<Enum>& n : names) {
        if (n.value == value) {
            return QString::fromLatin1(n.name);
        }
    }
    return {};
}

QString statePath(const QString& folder) {
    return QDir(folder).filePath(QString::fromLatin1(kStationStateFile));
}

QString cut(const QString& note) {
    return note.size() <= kMaxStationStateNoteChars ? note : note.left(kMaxStationStateNoteChars);
}

// An invalid time becomes JSON null rather than an empty text, because Reader::time takes null as
// an invalid time but refuses a text without an offset.
QJsonValue timeValue(const QDateTime& time) {
    return time.isValid() ? QJsonValue(isoTimeWithOffset(time)) : QJsonValue(QJsonValue::Null);
}

QJsonObject peerObject(const PeerReport& peer) {
    return {{QStringLiteral("state"), nameOf(peer.state, kPeerStates)},
            {QStringLiteral("since"), timeValue(peer.since)},
            {QStringLiteral("note"), cut(peer.note)}};
}

QJsonArray terminalsArray(const QList<TerminalReport>& terminals) {
    QJsonArray array;
    for (const TerminalReport& terminal : terminals) {
        array.append(QJsonObject{{QStringLiteral("address"), terminal.address},
                                 {QStringLiteral("name"), terminal.name},
                                 {QStringLiteral("link"), peerObject(terminal.link)}});
    }
    return array;
}

QJsonArray refusedRowsArray(const QList<RefusedRowReport>& rows) {
    QJsonArray array;
    // first() requires a length within the list, hence the min: 25 rows are cut to 20, while 3
    // stay 3. The full number travels separately as refusedRowCount.
    for (const RefusedRowReport& row : rows.first(std::min(rows.size(), kMaxStationStateRefusedRows))) {
        array.append(QJsonObject{{QStringLiteral("enrollNumber"), cut(row.enrollNumber)},
                                 {QStringLiteral("date"), cut(row.date)},
                                 {QStringLiteral("time"), cut(row.time)},
                                 {QStringLiteral("words"), cut(row.words)},
                                 {QStringLiteral("since"), timeValue(row.since)},
                                 {QStringLiteral("refusals"), row.refusals}});
    }
    return array;
}

// The flag sits beside state, since and note in one object, so that readPeer can read this member
// like any other peer; decodeStationReport fetches "refuses" with a second Reader.
QJsonObject serviceObject(const StationReport& report) {
    QJsonObject service = peerObject(report.serverService);
    service.insert(QStringLiteral("refuses"), report.serviceRefuses);
    return service;
}

// Reads the members of one object, remembering the first that is missing or of the wrong type.
class Reader {
public:
    // `where` is the prefix of the problem texts: with "lastUpload", a bad member reads as
    // "lastUpload.cause is not a text".
    Reader(const QJsonObject& object, QString where) : m_object(object), m_where(std::move(where)) {}

    QString text(const char* name) {
        const QJsonValue value = m_object.value(QLatin1String(name));
        if (!value.isString()) {
            fail(name, "a text");
            return {};
        }
        return value.toString();
    }
    qint64 integer(const char* name) {
        const QJsonValue value = m_object.value(QLatin1String(name));
        // JSON numbers are doubles; a count or a PID is a whole number within 2^53.
        const double number = value.toDouble(-1);
        // The range is tested before the casts, because converting a double that does not fit into
        // qint64 is undefined. The round trip then catches fractions: 4711.5 casts to 4711, which
        // differs, so it is refused.
        if (!value.isDouble() || number < 0 || number > 9007199254740992.0 ||
            number != static_cast<double>(static_cast<qint64>(number))) {
            fail(name, "a whole number, not negative");
            return 0;
        }
        return static_cast<qint64>(number);
    }
    // Null reads as an invalid time.
    QDateTime time(const char* name) {
        const QJsonValue value = m_object.value(QLatin1String(name));
        // Only an explicit null passes here. A missing member is Undefined, not Null, so it falls
        // through and is reported.
        if (value.isNull()) {
            return {};
        }
        const std::optional<QDateTime> time = value.isString() ? readIsoTimeWithOffset(value.toString()) : std::nullopt;
        if (!time) {
            fail(name, "a time with its offset from UTC, or null");
            return {};
        }
        return *time;
    }
    QJsonObject object(const char* name) {
        const QJsonValue value = m_object.value(QLatin1String(name));
        if (!value.isObject()) {
            fail(name, "an object");
        }
        // After a failure this is an empty object, so a nested Reader built on it fails too;
        // adopt() keeps this Reader's earlier problem, which names the real cause.
        return value.toObject();
    }
    // A member a file of an earlier station lacks: none when it is absent.
    std::optional<QJsonObject> laterObject(const char* name) {
        // Absence is judged by the key alone: a member that is present but null goes on to
        // object() and is refused.
        if (!m_object.contains(QLatin1String(name))) {
            return std::nullopt;
        }
        return object(name);
    }
    QJsonArray array(const char* name) {
        const QJsonValue value = m_object.value(QLatin1String(name));
        if (!value.isArray()) {
            fail(name, "an array");
        }
        return value.toArray();
    }
    bool flag(const char* name) {
        const QJsonValue value = m_object.value(QLatin1String(name));
        if (!value.isBool()) {
            fail(name, "true or false");
        }
        return value.toBool();
    }
    template <typename Enum, size_t N>
    Enum choice(const char* name, const Named<Enum> (&choices)[N]) {
        // If the member is missing or no text, text() has already recorded that problem and
        // `given` is empty, so the message below is not set over it.
        const QString given = text(name);
        for (const auto& c : choices) {
            if (given == QLatin1String(c.name)) {
                return c.value;
            }
        }
        if (m_problem.isEmpty()) {
            m_problem = QStringLiteral("%1.%2 is \"%3\", which this reader does not know")
                            .arg(m_where, QString::fromLatin1(name), given);
        }
        return choices[0].value;
    }
    // To be called once the inner Reader has read its members; an inner problem not handed over
    // this way is lost with it. A problem this Reader already holds wins, so the one finally
    // reported is the first met in reading order.
    void adopt(const Reader& inner) {
        if (m_problem.isEmpty()) {
            m_problem = inner.m_problem;
        }
    }
    const QString& problem() const { return m_problem; }

private:
    void fail(const char* name, const char* what) {
        if (m_problem.isEmpty()) {
            m_problem =
                QStringLiteral("%1.%2 is not %3").arg(m_where, QString::fromLatin1(name), QString::fromLatin1(what));
        }
    }

    QJsonObject m_object;
    QString m_where;
    QString m_problem;
};

PeerReport readPeerObject(Reader& reader) {
    PeerReport peer;
    peer.state = reader.choice("state", kPeerStates);
    peer.since = reader.time("since");
    peer.note = reader.text("note");
    return peer;
}

PeerReport readPeer(Reader& outer, const char* name) {
    Reader reader(outer.object(name), QString::fromLatin1(name));
    PeerReport peer = readPeerObject(reader);
    outer.adopt(reader);
    return peer;
}

// "terminals", when there: an array of objects, each with its address, name and link.
std::optional<QList<TerminalReport>> readTerminals(const QJsonObject& root, QString& problem) {
    // Three outcomes to tell apart: a list, none with `problem` empty (the member is absent), and
    // none with `problem` set (it is malformed). The caller must look at `problem` before it
    // treats none as an older file.
    const QJsonValue value = root.value(QLatin1String("terminals"));
    if (value.isUndefined()) {
        return std::nullopt;
    }
    if (!value.isArray()) {
        problem = QStringLiteral("report.terminals is not an array");
        return std::nullopt;
    }
    QList<TerminalReport> terminals;
    const QJsonArray array = value.toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QString where = QStringLiteral("terminals[%1]").arg(i);
        if (!array[i].isObject()) {
            problem = QStringLiteral("report.%1 is not an object").arg(where);
            return std::nullopt;
        }
        Reader reader(array[i].toObject(), where);
        TerminalReport terminal;
        terminal.address = reader.text("address");
        terminal.name = reader.text("name");
        terminal.link = readPeer(reader, "link");
        // Checked per terminal, as each has its own Reader; the first bad entry ends the reading
        // and no partial list is returned.
        if (!reader.problem().isEmpty()) {
            problem = reader.problem();
            return std::nullopt;
        }
        terminals.append(terminal);
    }
    return terminals;
}

}  // namespace

QString isoTimeWithOffset(const QDateTime& time) {
    if (!time.isValid()) {
        return {};
    }
    // A local time is written with the offset it has at that moment; a time of another zone keeps its own.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

std::optional<QDateTime> readIsoTimeWithOffset(const QString& text) {
    static const QRegularExpression offset(QStringLiteral("(Z|[+-][0-9]{2}:[0-9]{2})$"));
    // The offset is demanded before parsing because QDateTime::fromString would take
    // "2026-12-22T07:31:12.000" as local time, and the reader's zone may not be the writer's.
    if (!offset.match(text).hasMatch()) {
        return std::nullopt;
    }
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid()) {
        return std::nullopt;
    }
    return time;
}

// Picks, among the links that are not Up, the one with no `since` or else the earliest. With one
// down since 08:00 and another since 07:30, the 07:30 one is reported; a third without a `since`
// would beat both. Equal candidates leave the earlier in the list chosen.
PeerReport worstTerminalLink(const QList<TerminalReport>& terminals) {
    if (terminals.isEmpty()) {
        return {};
    }
    // A single terminal's link is passed on untouched, without the label that is put before the
    // note when there are several.
    if (terminals.size() == 1) {
        return terminals.first().link;
    }
    const TerminalReport* worst = nullptr;
    for (const TerminalReport& terminal : terminals) {
        // Unknown is weighed just like Down, so one unchecked terminal keeps the whole from being
        // reported as Up.
        if (terminal.link.state == Reach::Up) {
            continue;
        }
        // A link down from the start (no since) counts as the longest down.
        if (worst == nullptr || (worst->link.since.isValid() &&
                                 (!terminal.link.since.isValid() || terminal.link.since < worst->link.since))) {
            worst = &terminal;
        }
    }
    if (worst == nullptr) {
        // Every link up: since the last of them came up.
        PeerReport up{Reach::Up, {}, {}};
        // Takes the latest `since`: links up since 07:00 and 07:45 have all been up only since
        // 07:45.
        for (const TerminalReport& terminal : terminals) {
            if (!up.since.isValid() || terminal.link.since > up.since) {
                up.since = terminal.link.since;
            }
        }
        return up;
    }
    const QString label =
        worst->name.isEmpty() ? worst->address : QStringLiteral("%1 (%2)").arg(worst->address, worst->name);
    return {worst->link.state, worst->link.since,
            worst->link.note.isEmpty() ? label : QStringLiteral("%1: %2").arg(label, worst->link.note)};
}

QList<TerminalReport> reportedTerminals(const StationReport& report) {
    return report.terminals.isEmpty() ? QList<TerminalReport>{TerminalReport{{}, {}, report.terminalLink}}
                                      : report.terminals;
}

// Writes the report as given and derives nothing: terminalLink is not worked out from `terminals`,
// nor refusedRowCount from the rows, so whoever fills the report must keep them in step. Each
// member written here needs its counterpart in decodeStationReport.
QByteArray encodeStationReport(const StationReport& report) {
    const QString outcome = nameOf(report.lastUpload.outcome, kUploadOutcomes);
    const QJsonObject root{
        {QStringLiteral("format"), kStationStateFormat},
        {QStringLiteral("version"), report.version},
        {QStringLiteral("pid"), report.pid},
        {QStringLiteral("started"), timeValue(report.started)},
        {QStringLiteral("writtenAt"), timeValue(report.writtenAt)},
        {QStringLiteral("terminalLink"), peerObject(report.terminalLink)},
        {QStringLiteral("terminals"), terminalsArray(report.terminals)},
        {QStringLiteral("serverReach"), peerObject(report.serverReach)},
        {QStringLiteral("lastPunchAt"), timeValue(report.lastPunchAt)},
        {QStringLiteral("lastUpload"), QJsonObject{{QStringLiteral("outcome"), outcome},
                                                   {QStringLiteral("cause"), cut(report.lastUpload.cause)},
                                                   {QStringLiteral("at"), timeValue(report.lastUpload.at)},
                                                   {QStringLiteral("since"), timeValue(report.lastUpload.since)}}},
        {QStringLiteral("lastAcceptedAt"), timeValue(report.lastAcceptedAt)},
        {QStringLiteral("heldBack"),
         QJsonObject{{QStringLiteral("rows"), report.heldBackRows}, {QStringLiteral("why"), cut(report.heldBackWhy)}}},
        {QStringLiteral("refusedRows"), QJsonObject{{QStringLiteral("count"), report.refusedRowCount},
                                                    {QStringLiteral("rows"), refusedRowsArray(report.refusedRows)}}},
        {QStringLiteral("serverService"), serviceObject(report)},
        {QStringLiteral("unstored"), QJsonObject{{QStringLiteral("punches"), report.unstoredPunches},
                                                 {QStringLiteral("since"), timeValue(report.unstoredSince)}}},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Reads all members through one Reader and checks its problem near the end. A member added later
// must be read with laterObject, or files of earlier stations would be refused for lacking it.
StatusOr<StationReport> decodeStationReport(const QByteArray& content) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (document.isNull() || !document.isObject()) {
        // The parser's message and byte offset are given only when parsing failed; a well-formed
        // array at the top has no parse error to quote.
        return Status::corrupt().withDetail(
            error.error != QJsonParseError::NoError
                ? QStringLiteral("not JSON: %1 at byte %2").arg(error.errorString()).arg(error.offset)
                : QStringLiteral("not a JSON object"));
    }
    const QJsonObject root = document.object();
    Reader reader(root, QStringLiteral("report"));
    const qint64 format = reader.integer("format");
    // Judged before the other members, so that a file of another format is refused for its format
    // and not for some member it lacks. If "format" itself could not be read, the Reader's problem
    // is left for the check at the end.
    if (reader.problem().isEmpty() && format != kStationStateFormat) {
        return Status::corrupt().withDetail(QStringLiteral("format %1, which this reader does not know (it reads %2)")
                                                .arg(format)
                                                .arg(kStationStateFormat));
    }
    StationReport report;
    report.version = reader.text("version");
    report.pid = reader.integer("pid");
    report.started = reader.time("started");
    report.writtenAt = reader.time("writtenAt");
    // Must be read before "terminals": a file without that list gets its one terminal from this
    // link.
    report.terminalLink = readPeer(reader, "terminalLink");
    QString terminalsProblem;
    // An empty array counts as a list and leaves report.terminals empty; reportedTerminals then
    // supplies the single terminal.
    if (std::optional<QList<TerminalReport>> terminals = readTerminals(root, terminalsProblem)) {
        report.terminals = *std::move(terminals);
    } else if (!terminalsProblem.isEmpty()) {
        // readTerminals reports outside `reader`, so its problem is returned here directly, ahead
        // of one that `reader` may already hold.
        return Status::corrupt().withDetail(terminalsProblem);
    } else {
        // A station from before the list: its one terminal, by the one link it wrote.
        report.terminals = {TerminalReport{{}, {}, report.terminalLink}};
    }
    report.serverReach = readPeer(reader, "serverReach");
    report.lastPunchAt = reader.time("lastPunchAt");
    {
        // A Reader of its own gives the problems the "lastUpload" prefix; adopt() at the end of
        // the block brings them to the check below.
        Reader upload(reader.object("lastUpload"), QStringLiteral("lastUpload"));
        report.lastUpload.outcome = upload.choice("outcome", kUploadOutcomes);
        report.lastUpload.cause = upload.text("cause");
        report.lastUpload.at = upload.time("at");
        report.lastUpload.since = upload.time("since");
        reader.adopt(upload);
    }
    report.lastAcceptedAt = reader.time("lastAcceptedAt");
    {
        Reader heldBack(reader.object("heldBack"), QStringLiteral("heldBack"));
        report.heldBackRows = heldBack.integer("rows");
        report.heldBackWhy = heldBack.text("why");
        reader.adopt(heldBack);
    }
    if (const std::optional<QJsonObject> refused = reader.laterObject("refusedRows")) {
        Reader rows(*refused, QStringLiteral("refusedRows"));
        // Taken as written and not compared with the list, which holds at most
        // kMaxStationStateRefusedRows entries: a count of 25 beside 20 rows is normal.
        report.refusedRowCount = rows.integer("count");
        const QJsonArray listed = rows.array("rows");
        // Entries past the bound are neither read nor checked, so a longer list does not make the
        // file unreadable.
        for (qsizetype i = 0; i < listed.size() && i < kMaxStationStateRefusedRows; ++i) {
            // An entry that is no object has none of the members, and is refused for the first.
            Reader row(listed.at(i).toObject(), QStringLiteral("refusedRows.rows[%1]").arg(i));
            RefusedRowReport named;
            named.enrollNumber = row.text("enrollNumber");
            named.date = row.text("date");
            named.time = row.text("time");
            named.words = row.text("words");
            named.since = row.time("since");
            named.refusals = row.integer("refusals");
            // Problems climb two levels, from the row to `rows` and from there to `reader`;
            // leaving out either step would let a broken row pass.
            rows.adopt(row);
            report.refusedRows.append(named);
        }
        reader.adopt(rows);
    }
    if (const std::optional<QJsonObject> service = reader.laterObject("serverService")) {
        // The same object is read twice: here for the peer's three members, then through `refuses`
        // for the flag that PeerReport has no place for.
        report.serverService = readPeer(reader, "serverService");
        Reader refuses(*service, QStringLiteral("serverService"));
        report.serviceRefuses = refuses.flag("refuses");
        reader.adopt(refuses);
    }
    if (const std::optional<QJsonObject> unstored = reader.laterObject("unstored")) {
        Reader punches(*unstored, QStringLiteral("unstored"));
        report.unstoredPunches = punches.integer("punches");
        report.unstoredSince = punches.time("since");
        reader.adopt(punches);
    }
    // Until here the report may hold defaults in place of members that could not be read; none of
    // it leaves the function if there was a problem.
    if (!reader.problem().isEmpty()) {
        return Status::corrupt().withDetail(reader.problem());
    }
    // Both values pass the Reader, which accepts 0 as a whole number and null as a time, yet
    // isStationReportStale needs them: the PID to compare with the lock's holder, the time to work
    // out an age.
    if (report.pid <= 0 || !report.writtenAt.isValid()) {
        return Status::corrupt().withDetail(QStringLiteral("a report names its process and when it was written"));
    }
    return report;
}

Status writeStationReport(const QString& folder, StationReport report) {
    // The report is taken by value, so the stamp does not reach the caller's copy. The publisher
    // stamps from its own clock beforehand, which leaves this to direct callers.
    if (!report.writtenAt.isValid()) {
        report.writtenAt = Clock::system().now();
    }
    return replaceFolderFile(statePath(folder), encodeStationReport(report));
}

StatusOr<std::optional<StationReport>> readStationReport(const QString& folder) {
    const QString path = statePath(folder);
    const StatusOr<FolderFileContent> read = readFolderFile(path, kMaxStationStateFileBytes, FileRole::StateFile);
    // A folder without the file is a success holding an empty optional, not an error, so this must
    // come before the general failure check.
    if (read.status().isNotFound()) {
        return std::optional<StationReport>();
    }
    if (!read) {
        return read.status();
    }
    StatusOr<StationReport> report = decodeStationReport(read->bytes);
    if (!report) {
        // Builds a new status because the decoder sees only bytes and cannot name the file; its
        // detail is carried over.
        return Status::corrupt()
            .because(FileCause::Corrupt)
            .withFile(FileRole::StateFile, path)
            .withDetail(report.status().detail());
    }
    return std::optional<StationReport>(std::move(report).value());
}

bool isStationReportStale(const StationReport& report, const QDateTime& now, qint64 holderPid) {
    // A PID that differs settles it whatever the age: a file written two seconds ago by a process
    // that has since been replaced does not describe the one holding the lock.
    if (holderPid > 0 && report.pid != holderPid) {
        return true;
    }
    // A time ahead of the reader's clock by more than the bound says nothing of now either: a hung station that
    // stamped its last report in the future would otherwise pass as fresh for as long as that future lasts.
    const qint64 age = report.writtenAt.secsTo(now);
    // The bound itself still counts as fresh: an age of 120 s passes and 121 s is stale, and
    // likewise -120 s and -121 s for a stamp ahead of `now`.
    return age > kStationStateStaleSeconds || age < -kStationStateStaleSeconds;
}

// Neither reads an existing file nor writes one. With no last write time set, the first update()
// is written at once.
StationReportPublisher::StationReportPublisher(QString folder, const Clock& clock)
    : m_folder(std::move(folder)), m_clock(clock) {}

namespace {

// StationReport's equality includes writtenAt, so without clearing it no two reports would compare
// equal and each update would look like a change.
StationReport withoutStamp(StationReport report) {
    report.writtenAt = QDateTime();
    return report;
}

// A clock set back counts as time enough: the next write must not wait until it has caught up.
bool passed(const QDateTime& since, const QDateTime& now, qint64 ms) {
    const qint64 elapsed = since.msecsTo(now);
    return elapsed < 0 || elapsed >= ms;
}

}  // namespace

Status StationReportPublisher::update(const StationReport& report) {
    m_current = withoutStamp(report);
    // A state that has returned to what the file holds needs no write, so a change still waiting
    // is dropped too.
    if (m_written && *m_written == m_current) {
        m_pending = false;
        return Status::ok();
    }
    const QDateTime now = m_clock.now();
    // The validity test lets the first write through: msecsTo from an invalid time gives 0, which
    // passed() would take as too soon.
    if (m_lastWritten.isValid() && !passed(m_lastWritten, now, kStationStateMinIntervalMs)) {
        m_pending = true;
        return Status::ok();
    }
    return write(now);
}

Status StationReportPublisher::tick() {
    // Both are needed: if the first write failed, m_written is still empty, but the pending flag
    // keeps the attempts going.
    if (!m_pending && !m_written) {
        return Status::ok();  // nothing given yet
    }
    const QDateTime now = m_clock.now();
    // A waiting change needs 1000 ms since the last attempt, an unchanged state 30 * 1000 ms.
    // m_pending is set only once m_lastWritten is valid, so the first branch has a time to count
    // from.
    if (m_pending ? passed(m_lastWritten, now, kStationStateMinIntervalMs)
                  : passed(m_lastWritten, now, kStationStateHeartbeatSeconds * 1000)) {
        return write(now);
    }
    return Status::ok();
}

Status StationReportPublisher::write(const QDateTime& now) {
    StationReport report = m_current;
    report.writtenAt = now;
    // A failed write is tried again at the next tick that is a second on.
    m_lastWritten = now;
    if (Status status = writeStationReport(m_folder, report); !status) {
        m_pending = true;
        return status;
    }
    // Set only after success and from the unstamped m_current, so update() goes on comparing with
    // what the file really holds; after a failure the previous value stays.
    m_written = m_current;
    m_pending = false;
    return Status::ok();
}

}  // namespace station
