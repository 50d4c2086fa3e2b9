/*
 * Converts attendance entries to text lines and back, and keeps those lines in a file. A line
 * holds only the enroll number and the time; on reading, makeEntry fills in the verify mode again.
 * There are two parsers: parseLogLine wants a moment that exists, while parseLogLineAsWritten
 * checks only the shape, and loading uses the latter. The file is either replaced as a whole or
 * extended by one line, and an append relies on the last line already being complete.
 */
#include "sim_log_file.h"

#include <QDate>
#include <QFile>
#include <QSaveFile>
#include <QTime>

namespace station::sim {
namespace {

// One space, ten characters of date, one space and eight of time.
constexpr qsizetype kStampLength = 20;  // " YYYY-MM-DD HH:MM:SS"
constexpr int kVerifiedByFinger = 1;

}  // namespace

AttendanceLogEntry makeEntry(const QString& enrollNumber, const CivilTime& at) {
    AttendanceLogEntry e;
    e.enrollNumber = enrollNumber;
    e.verifyMode = kVerifiedByFinger;
    e.at = at;
    return e;
}

QString formatLogLine(const AttendanceLogEntry& e) {
    return e.enrollNumber + u' ' + e.at.paddedDateText() + u' ' + e.at.timeText();
}

std::optional<AttendanceLogEntry> parseLogLine(QStringView line) {
    // The stamp is found from the end of the line, and `<=` demands at least one character before
    // it. "7 2026-01-05 08:30:00" has 21 characters, so the space is looked for at index 1.
    if (line.size() <= kStampLength || line[line.size() - kStampLength] != u' ') {
        return std::nullopt;
    }
    const QStringView stamp = line.right(kStampLength - 1);
    const QDate date = QDate::fromString(stamp.left(10).toString(), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(stamp.right(8).toString(), QStringLiteral("HH:mm:ss"));
    // The date and time parts leave out the character between them, so it is checked by itself.
    if (stamp[10] != u' ' || !date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    return makeEntry(line.left(line.size() - kStampLength).toString(),
                     CivilTime{date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second()});
}

std::optional<AttendanceLogEntry> parseLogLineAsWritten(QStringView line) {
    if (line.size() <= kStampLength || line[line.size() - kStampLength] != u' ') {
        return std::nullopt;
    }
    const QStringView stamp = line.right(kStampLength - 1);
    static constexpr char kShape[] = "dddd-dd-dd dd:dd:dd";
    for (qsizetype i = 0; i < stamp.size(); ++i) {
        // Only ASCII digits pass, so the conversions to numbers below cannot fail.
        const bool digit = stamp[i] >= u'0' && stamp[i] <= u'9';
        // In the shape a 'd' stands for a digit, and other characters stand for themselves.
        if (kShape[i] == 'd' ? !digit : stamp[i] != QLatin1Char(kShape[i])) {
            return std::nullopt;
        }
    }
    auto number = [stamp](qsizetype from, qsizetype length) { return stamp.sliced(from, length).toInt(); };
    return makeEntry(line.left(line.size() - kStampLength).toString(),
                     CivilTime{number(0, 4), number(5, 2), number(8, 2), number(11, 2), number(14, 2), number(17, 2)});
}

std::optional<std::vector<AttendanceLogEntry>> loadLogFile(const QString& path, QString& error, bool* tornTail) {
    if (tornTail != nullptr) {
        *tornTail = false;
    }
    std::vector<AttendanceLogEntry> entries;
    QFile file(path);
    if (!file.exists()) {
        return entries;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    const QString text = QString::fromUtf8(file.readAll());
    // The parts are views into `text`, which must outlive them. A final line break yields one
    // more, empty part, which the loop skips.
    const QList<QStringView> lines = QStringView(text).split(u'\n');
    qsizetype number = 0;
    for (QStringView line : lines) {
        ++number;
        const bool last = number == lines.size();  // after the last line break: unterminated unless empty
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
        if (line.isEmpty()) {
            continue;
        }
        std::optional<AttendanceLogEntry> entry = parseLogLineAsWritten(line);
        // A caller that passes no `tornTail` gets an error for a broken last line, as for a broken
        // line anywhere else.
        if (!entry && last && tornTail != nullptr) {
            *tornTail = true;
            break;
        }
        if (!entry) {
            error = QStringLiteral("%1:%2: not \"ENROLL YYYY-MM-DD HH:MM:SS\"").arg(path).arg(number);
            return std::nullopt;
        }
        entries.push_back(*std::move(entry));
    }
    return entries;
}

bool saveLogFile(const QString& path, const std::vector<AttendanceLogEntry>& entries, QString& error) {
    QByteArray bytes;
    for (const AttendanceLogEntry& entry : entries) {
        bytes += formatLogLine(entry).toUtf8();
        bytes += '\n';
    }
    QSaveFile file(path);
    // The old file is replaced only by commit(). If opening or writing fails before that, it stays
    // as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        error = QStringLiteral("cannot save %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool appendLogFile(const QString& path, const AttendanceLogEntry& entry, QString& error) {
    const QByteArray line = formatLogLine(entry).toUtf8() + '\n';
    QFile file(path);
    // Unbuffered, so a failed write shows up here and not at closing, where nobody would see it. A
    // missing file is created.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered) ||
        file.write(line) != line.size()) {
        error = QStringLiteral("cannot append to %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

}  // namespace station::sim
