/*
 * Derives the benchmarks' punches and employee roster by arithmetic on an index, then recasts them
 * as stored rows, terminal log entries and text, live events and a roster document. Both
 * officeBacklogRows and officeLog walk officePunch from 0 to count - 1, so equal counts describe
 * the same punches in two forms. Punches and roster meet in the enroll number, which both count up
 * from kFirstEnrollNumber. No clock or changing state is involved, so an index gives the same data
 * in every run.
 */
#include "synthetic_office.h"

#include "sim_log_file.h"

#include <QDate>
#include <QStringList>

namespace station::bench {
namespace {

const QDate kFirstDay(2021, 1, 4);

// A fixed mix of the bits of k, so that times vary without a random generator and every run sees the same data.
quint32 scramble(qint64 k) {
    // The arithmetic is unsigned, so an overflowing product wraps. The shift then folds high bits
    // into the low ones, which are all that the cast keeps. Zero stays zero.
    auto x = static_cast<quint64>(k) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    return static_cast<quint32>(x);
}

const QStringList kGivenNames = {
    QStringLiteral("Budi"),    QStringLiteral("Siti"), QStringLiteral("Agus"),   QStringLiteral("Dewi"),
    QStringLiteral("Rudi"),    QStringLiteral("Sri"),  QStringLiteral("Hendra"), QStringLiteral("Nur"),
    QStringLiteral("Bambang"), QStringLiteral("Rina"), QStringLiteral("Eko"),    QStringLiteral("Fitri"),
    QStringLiteral("Joko"),    QStringLiteral("Lina"), QStringLiteral("Ahmad"),  QStringLiteral("Yuni"),
};
const QStringList kFamilyNames = {
    QStringLiteral("Santoso"),  QStringLiteral("Rahmawati"), QStringLiteral("Setiawan"), QStringLiteral("Lestari"),
    QStringLiteral("Hartono"),  QStringLiteral("Wahyuni"),   QStringLiteral("Gunawan"),  QStringLiteral("Aisyah"),
    QStringLiteral("Sutrisno"), QStringLiteral("Marlina"),   QStringLiteral("Prasetyo"), QStringLiteral("Handayani"),
    QStringLiteral("Susilo"),   QStringLiteral("Kusuma"),    QStringLiteral("Fauzi"),    QStringLiteral("Astuti"),
};
const QStringList kGrades = {QStringLiteral("II"), QStringLiteral("III"), QStringLiteral("IV")};
const QStringList kSubGrades = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};

}  // namespace

// k must not be negative. Each run of 2000 indexes is one slot, in which every employee punches
// once, so a day takes 4000. For example, k = 4001 gives employee 1 (enroll number 1002) and slot
// 2, the morning of 2021-01-05.
Punch officePunch(qint64 k) {
    const qint64 employee = k % kOfficeEmployees;
    const qint64 slot = k / kOfficeEmployees;  // two a day: in, then out
    const QDate day = kFirstDay.addDays(slot / 2);
    // Seconds from 0 to 3599, so the punch stays in hour 7 or 16 and a morning punch cannot pass
    // the evening one.
    const quint32 jitter = scramble(k) % 3600;  // within the hour
    const bool out = slot % 2 == 1;
    Punch record;
    record.enrollNumber = QString::number(kFirstEnrollNumber + employee);
    record.at = {day.year(),
                 day.month(),
                 day.day(),
                 out ? 16 : 7,
                 static_cast<int>(jitter / 60 % 60),
                 static_cast<int>(jitter % 60)};
    record.unitId = kBenchUnitId;
    return record;
}

std::vector<StoredPunch> officeBacklogRows(qint64 count) {
    std::vector<StoredPunch> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (qint64 k = 0; k < count; ++k) {
        // The result is dereferenced unchecked: this relies on buildRealtimePunch accepting every
        // record officePunch makes.
        rows.push_back(*buildRealtimePunch(officePunch(k)));
    }
    return rows;
}

AttendanceLogEntry toLogEntry(const Punch& r) {
    AttendanceLogEntry entry;
    entry.enrollNumber = r.enrollNumber;
    entry.verifyMode = 1;
    entry.at = r.at;
    return entry;
}

std::vector<AttendanceLogEntry> officeLog(qint64 count) {
    std::vector<AttendanceLogEntry> entries;
    entries.reserve(static_cast<size_t>(count));
    for (qint64 k = 0; k < count; ++k) {
        entries.push_back(toLogEntry(officePunch(k)));
    }
    return entries;
}

QByteArray terminalLogText(const std::vector<AttendanceLogEntry>& entries) {
    QByteArray text;
    for (const AttendanceLogEntry& e : entries) {
        // The newline is added here, so the last entry's line ends in one too; no entries give an
        // empty text.
        text += sim::formatLogLine(e).toUtf8() + '\n';
    }
    return text;
}

AttendanceEvent toEvent(const Punch& r) {
    AttendanceEvent event;
    event.enrollNumber = r.enrollNumber;
    event.verifyMethod = 1;
    event.at = r.at;
    return event;
}

QList<RosterEntry> officeRoster(int count) {
    QList<RosterEntry> roster;
    roster.reserve(count);
    for (int i = 0; i < count; ++i) {
        const quint32 mix = scramble(i);
        // A civil-service number: birth date, appointment month, sex, sequence.
        const QDate born = QDate(1965, 1, 1).addDays(mix % 12000);
        // The parts make 18 digits: 8, 4 + 2, 1 and 3. For i = 0 the mix is 0, giving
        // 196501011990011000. The last three digits repeat after 1000 employees, while the enroll
        // number stays distinct.
        const QString nip = born.toString(QStringLiteral("yyyyMMdd")) +
                            QStringLiteral("%1%2").arg(1990 + mix % 30).arg(1 + mix / 7 % 12, 2, 10, QLatin1Char('0')) +
                            QString::number(1 + mix / 97 % 2) +
                            QStringLiteral("%1").arg(i % 1000, 3, 10, QLatin1Char('0'));
        // The divisors take different bits of the mix: with 16 names in each list, the lowest four
        // bits pick the given name and the next four the family name, so the two vary
        // independently.
        roster.append({nip, kGivenNames[mix % kGivenNames.size()] + u' ' + kFamilyNames[mix / 16 % kFamilyNames.size()],
                       kGrades[mix / 256 % kGrades.size()], kSubGrades[mix / 1024 % kSubGrades.size()],
                       QString::number(kFirstEnrollNumber + i)});
    }
    return roster;
}

// Values are written as they are, so they must hold no XML markup characters; officeRoster's
// letters, digits and spaces meet this. An empty roster gives an xml element with no items.
QByteArray rosterDocument(const QList<RosterEntry>& roster) {
    QByteArray document = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<xml>\n";
    for (const RosterEntry& e : roster) {
        document += "<item><nip>" + e.nip.toUtf8() + "</nip><nama>" + e.nama.toUtf8() + "</nama><golongan>" +
                    e.golongan.toUtf8() + "</golongan><ruang>" + e.ruang.toUtf8() + "</ruang><finger_id>" +
                    e.finger_id.toUtf8() + "</finger_id></item>\n";
    }
    return document + "</xml>\n";
}

}  // namespace station::bench
