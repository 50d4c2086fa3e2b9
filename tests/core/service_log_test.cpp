#include "service_log.h"

#include "child_process.h"
#include "service_log_words.h"
#include "temp_station.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

namespace station {
namespace {

using namespace std::chrono_literals;

// A pipe whose reader the test controls, made as small as the system allows so that it fills at once.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
            (void)::fcntl(write, F_SETPIPE_SZ, 4096);
        }
    }
    ~Pipe() {
        closeRead();
        if (write >= 0) {
            ::close(write);
        }
    }
    void closeRead() {
        if (read >= 0) {
            ::close(read);
            read = -1;
        }
    }
    // Reads until `lines` whole lines have come or nothing more comes for a while.
    QStringList readLines(int lines) {
        QByteArray bytes;
        while (bytes.count('\n') < lines) {
            pollfd readable{read, POLLIN, 0};
            if (::poll(&readable, 1, 500) <= 0) {
                break;
            }
            char buffer[4096];
            const ssize_t n = ::read(read, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            bytes.append(buffer, n);
        }
        QStringList result = QString::fromUtf8(bytes).split(u'\n');
        result.removeLast();  // after the last newline
        return result;
    }
};

QByteArray numbered(int i) {
    return QByteArray("line ") + QByteArray::number(i) + QByteArray(60, '.') + '\n';
}

TEST(ServiceLog, LineFormatKeepsOneEntryOnOneLine) {
    const QDateTime when(QDate(2026, 1, 5), QTime(8, 0, 3));
    EXPECT_EQ(formatServiceLogLine(when, QStringLiteral("activity"), QStringLiteral("101  Budi\r\nSantoso")),
              QStringLiteral("2026-01-05T08:00:03 activity: 101  Budi  Santoso"));
}

// A name or a peer's words cannot end the line, move the reader's cursor or turn the rest of the line around.
TEST(ServiceLog, ControlAndBidirectionalCharactersAreWrittenAsEscapes) {
    const struct {
        const char16_t* line;
        const char16_t* written;
    } cases[] = {
        {u"Budi Santoso", u"Budi Santoso"},
        {u"Sit\u00ED Nur\u00E9", u"Sit\u00ED Nur\u00E9"},  // letters of other alphabets stay
        {u"Budi\u0085Santoso", u"Budi\\u0085Santoso"},     // NEL, a line break to some readers
        {u"Budi\u2028Santoso\u2029", u"Budi\\u2028Santoso\\u2029"},
        {u"admin\u202Egnp.exe", u"admin\\u202Egnp.exe"},
        {u"\u2066x\u2069\u200F\u061C", u"\\u2066x\\u2069\\u200F\\u061C"},
        {u"\x1b[2J\x07\t\x7f", u"\\u001B[2J\\u0007\\u0009\\u007F"},
        {u"a\r\nb", u"a  b"},
    };
    const QDateTime when(QDate(2026, 1, 5), QTime(8, 0, 3));
    for (const auto& c : cases) {
        const QString line = QString::fromUtf16(c.line);
        EXPECT_EQ(formatServiceLogLine(when, QStringLiteral("activity"), line),
                  QStringLiteral("2026-01-05T08:00:03 activity: ") + QString::fromUtf16(c.written))
            << line.toStdString();
    }
}

// The journal's stream is known by its device and inode; any other descriptor, and any other text, is not it.
TEST(ServiceLog, JournalStreamIsTheDescriptorItNames) {
    Pipe pipe;
    Pipe other;
    ASSERT_GE(pipe.write, 0);
    ASSERT_GE(other.write, 0);
    struct stat info {};
    ASSERT_EQ(::fstat(pipe.write, &info), 0);
    const QByteArray named = QByteArray::number(static_cast<qulonglong>(info.st_dev)) + ':' +
                             QByteArray::number(static_cast<qulonglong>(info.st_ino));
    EXPECT_TRUE(isJournalStream(named, pipe.write));
    EXPECT_FALSE(isJournalStream(named, other.write));
    for (const QByteArray& text : {QByteArray(), QByteArray("1"), named + ":1", named + "x", ':' + named}) {
        EXPECT_FALSE(isJournalStream(text, pipe.write)) << text.toStdString();
    }

    const QDateTime when(QDate(2026, 1, 5), QTime(8, 0, 3));
    EXPECT_EQ(serviceLogRecord(LogPriority::Warning, true, when, QStringLiteral("station"), QStringLiteral("x")),
              QByteArray("<4>2026-01-05T08:00:03 station: x\n"));
    EXPECT_EQ(serviceLogRecord(LogPriority::Error, true, when, QStringLiteral("station"), QStringLiteral("x")),
              QByteArray("<3>2026-01-05T08:00:03 station: x\n"));
    EXPECT_EQ(serviceLogRecord(LogPriority::Error, false, when, QStringLiteral("station"), QStringLiteral("x")),
              QByteArray("2026-01-05T08:00:03 station: x\n"));
}

// The station as systemd runs it with its output to the journal (JOURNAL_STREAM naming its standard output and
// error), and with the variable inherited but its output sent to a pipe of someone else's.
TEST(ServiceLog, UnderTheJournalEachLineOfTheStationCarriesItsPriority) {
    for (bool journal : {true, false}) {
        SCOPED_TRACE(journal ? "output to the journal" : "JOURNAL_STREAM inherited, output elsewhere");
        testing::TempStation station({QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), QString()});
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("STATION"), testing::programPath(QStringLiteral("attendance-station")));
        environment.insert(QStringLiteral("FOLDER"), station.folder());
        if (!journal) {
            environment.insert(QStringLiteral("JOURNAL_STREAM"), QStringLiteral("1:1"));
        }
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        // The shell names its own standard output, as systemd would name the stream it connected.
        process.start(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), journal ? QStringLiteral("JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/1) "
                                                            "exec \"$STATION\" --dir \"$FOLDER\"")
                                           : QStringLiteral("exec \"$STATION\" --dir \"$FOLDER\"")});
        ASSERT_TRUE(process.waitForStarted(10000));
        QByteArray out;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!out.contains(" activity: Kredensial") && std::chrono::steady_clock::now() < deadline) {
            process.waitForReadyRead(500);
            out += process.readAll();
        }
        process.terminate();
        ASSERT_TRUE(process.waitForFinished(10000));
        out += process.readAll();
        const QList<QByteArray> lines = out.split('\n');
        const auto found = std::find_if(lines.begin(), lines.end(),
                                        [](const QByteArray& line) { return line.contains(" activity: Kredensial"); });
        ASSERT_NE(found, lines.end()) << out.toStdString();
        EXPECT_EQ(found->startsWith("<6>"), journal) << found->toStdString();
        EXPECT_EQ(out.contains("\n<"), journal) << out.toStdString();
    }
}

TEST(ServiceLog, LinesArriveInOrder) {
    Pipe pipe;
    ASSERT_GE(pipe.write, 0);
    LineWriter writer(pipe.write, QStringLiteral("test"));
    for (int i = 0; i < 20; ++i) {
        writer.write(numbered(i));
    }
    const QStringList lines = pipe.readLines(20);
    ASSERT_EQ(lines.size(), 20);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(lines[i].toUtf8() + '\n', numbered(i));
    }
}

// The reader stops reading for a while: writing never waits, the lines that do not fit are dropped, and once the
// reader reads again one line, where they were dropped, says how many.
TEST(ServiceLog, StalledReaderDropsLinesAndOneLineSaysHowMany) {
    Pipe pipe;
    ASSERT_GE(pipe.write, 0);
    // The reader has stalled with the pipe full before the first line comes.
    ASSERT_EQ(::fcntl(pipe.write, F_SETFL, O_NONBLOCK), 0);
    while (::write(pipe.write, "filler\n", 7) == 7) {
    }
    ASSERT_EQ(::fcntl(pipe.write, F_SETFL, 0), 0);
    constexpr int kLines = 2000;
    LineWriter writer(pipe.write, QStringLiteral("service-log"), 2048, false, droppedLinesNote);
    auto writing = std::async(std::launch::async, [&] {
        for (int i = 0; i < kLines; ++i) {
            writer.write(numbered(i));
        }
    });
    ASSERT_EQ(writing.wait_for(10s), std::future_status::ready) << "a write waited for the stalled reader";

    // Everything that was kept comes now, and one more line is written after the reader has caught up.
    const QStringList early = pipe.readLines(kLines + 1000);
    writer.write(numbered(kLines));
    ASSERT_TRUE(writer.flush(5s));
    QStringList lines = early + pipe.readLines(1);

    int kept = 0;
    qint64 dropped = 0;
    int notes = 0;
    int last = -1;
    for (const QString& line : lines) {
        if (line == u"filler") {
            continue;
        }
        if (line.startsWith(u"line ")) {
            const int n = line.mid(5, line.indexOf(u'.') - 5).toInt();
            EXPECT_GT(n, last) << "lines out of order";
            last = n;
            ++kept;
            continue;
        }
        ++notes;
        EXPECT_TRUE(line.contains(QStringLiteral("service-log: "))) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("baris log tidak tertulis"))) << line.toStdString();
        const qsizetype colon = line.indexOf(QStringLiteral(": "));
        dropped += line.mid(colon + 2).section(u' ', 0, 0).toLongLong();
    }
    EXPECT_EQ(notes, 1) << lines.join(u'\n').toStdString();
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(kept + dropped, kLines + 1);
    EXPECT_EQ(last, kLines) << "the line after the stall must arrive";
}

TEST(ServiceLog, ReaderGoneForGoodCostsTheWriterNothing) {
    Pipe pipe;
    ASSERT_GE(pipe.write, 0);
    pipe.closeRead();
    LineWriter writer(pipe.write, QStringLiteral("test"));
    auto writing = std::async(std::launch::async, [&] {
        for (int i = 0; i < 1000; ++i) {
            writer.write(numbered(i));
        }
    });
    ASSERT_EQ(writing.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(writer.flush(5s));
}

}  // namespace
}  // namespace station
