// Who reads the terminal's log: the operator's download before the back-fill, a back-fill asked for during another
// following it once, none during the download; and the two readers over one slow terminal.

#include "log_access.h"

#include "back_fill.h"
#include "event_loop.h"
#include "linked_terminal.h"
#include "log_download.h"
#include "model_terminal.h"
#include "recording_log.h"
#include "recording_progress.h"
#include "scripted_prompt.h"
#include "temp_station.h"

#include <gtest/gtest.h>

#include <optional>

namespace station {
namespace {

using namespace std::chrono_literals;
using testing::LinkedTerminal;
using testing::ModelTerminal;

// A log of three fetches, each round trip taking a while: a read of it goes on long enough to be overtaken.
std::unique_ptr<ModelTerminal> slowTerminal() {
    std::vector<AttendanceLogEntry> stored;
    stored.reserve(size_t{3} * ModelTerminal::kEntriesPerFetch);
    for (int i = 0; i < 3 * ModelTerminal::kEntriesPerFetch; ++i) {
        stored.push_back({QString::number(i), 1, 0, {2026, 12, 1 + i % 28, i % 24, i % 60, 0}, 0});
    }
    auto terminal = std::make_unique<ModelTerminal>(std::move(stored));
    terminal->setFetchDelay(100ms);
    (void)terminal->connectTerminal(QStringLiteral("127.0.0.1"), kTerminalPort);
    return terminal;
}

// A read followed to its end, each chunk taken as it comes.
struct Followed {
    explicit Followed(std::unique_ptr<LogRead> r) : read(std::move(r)) {
        if (!read) {
            return;
        }
        QObject::connect(read.get(), &LogRead::chunkReady, [this] {
            while (read->hasChunk()) {
                (void)read->takeChunk();
            }
        });
        QObject::connect(read.get(), &LogRead::finished, [this](const LogReadResult& end) { result = end; });
        read->start();
    }
    std::unique_ptr<LogRead> read;
    std::optional<LogReadResult> result;
};

class LogAccessTest : public ::testing::Test {
protected:
    LogAccessTest() {
        QObject::connect(&access, &LogAccess::backFillDue, [this] { ++due; });
    }
    // No backFillDue is waiting to be raised.
    bool settled() { return testing::drainQueuedCalls(access); }

    LinkedTerminal<ModelTerminal> linked{slowTerminal};
    LogAccess access{linked.link};
    int due = 0;
};

TEST_F(LogAccessTest, TheDownloadTakesTheLogFromABackFillAndDropsTheOneThatWasToFollow) {
    Followed backFill(access.readForBackFill());
    ASSERT_NE(backFill.read, nullptr);
    EXPECT_EQ(access.readForBackFill(), nullptr) << "a second back-fill waits for the first";

    Followed download(access.readForDownload());
    ASSERT_TRUE(testing::spinUntil([&] { return download.result.has_value(); }, 30s));
    ASSERT_TRUE(backFill.result.has_value());
    EXPECT_TRUE(backFill.result->cancelled) << "the back-fill gave way";
    EXPECT_TRUE(download.result->reachedEnd) << "the download was cut by the back-fill that was to follow";
    EXPECT_EQ(download.result->entriesRead, 3 * ModelTerminal::kEntriesPerFetch);

    backFill.read.reset();
    download.read.reset();
    ASSERT_TRUE(settled());
    EXPECT_EQ(due, 0) << "the download stored everything the back-fill would have";
}

TEST_F(LogAccessTest, ABackFillDuringTheDownloadGetsNothingAndOneDuringABackFillFollowsItOnce) {
    std::unique_ptr<LogRead> download = access.readForDownload();
    EXPECT_EQ(access.readForBackFill(), nullptr);
    download.reset();
    ASSERT_TRUE(settled());
    EXPECT_EQ(due, 0);

    std::unique_ptr<LogRead> backFill = access.readForBackFill();
    ASSERT_NE(backFill, nullptr);
    EXPECT_EQ(access.readForBackFill(), nullptr);
    EXPECT_EQ(access.readForBackFill(), nullptr);
    ASSERT_TRUE(settled());
    EXPECT_EQ(due, 0) << "due while the first still holds the log";
    backFill.reset();
    ASSERT_TRUE(settled());
    EXPECT_EQ(due, 1);
    EXPECT_NE(access.readForBackFill(), nullptr);

    // Not once the link stops: the station is leaving.
    std::unique_ptr<LogRead> last = access.readForBackFill();
    EXPECT_EQ(access.readForBackFill(), nullptr);
    linked.link.stop();
    last.reset();
    ASSERT_TRUE(settled());
    EXPECT_EQ(due, 1);
}

// The station's two readers on one terminal: links come up twice while a back-fill reads, then the operator
// downloads. The download reads to its end and says so; the back-fill gave way, and none follows it.
TEST(LogAccess, ADownloadDuringABackFillThatWasToBeFollowedReadsToItsEnd) {
    const Settings settings{QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), QStringLiteral("127.0.0.1")};
    testing::TempStation station(settings);
    LinkedTerminal<ModelTerminal> linked{slowTerminal};
    LogAccess access(linked.link);
    testing::RecordingLog log;
    testing::RecordingProgress progress;
    testing::ScriptedPrompt prompt({true});
    BackFill backFill(station.folder(), settings, access, log);
    LogDownload download(station.folder(), settings, access, prompt, progress, log);
    QList<DownloadOutcome> backFills;
    std::optional<bool> downloaded;
    QObject::connect(&backFill, &BackFill::finished, [&](const DownloadOutcome& o) { backFills.append(o); });
    QObject::connect(&download, &LogDownload::finished, [&](bool done) { downloaded = done; });

    backFill.onLinkUp();
    ASSERT_TRUE(backFill.isRunning());
    bool stored = false;
    QObject::connect(&backFill, &BackFill::rowsStored, [&stored] { stored = true; });
    ASSERT_TRUE(testing::spinUntil([&stored] { return stored; }));
    backFill.onLinkUp();
    backFill.onLinkUp();
    download.downloadLog();
    ASSERT_TRUE(testing::spinUntil([&] { return downloaded.has_value(); }, 30s));
    EXPECT_TRUE(*downloaded);
    EXPECT_EQ(prompt.shown.last(), testing::ScriptedPrompt::message(QStringLiteral("Data presensi sudah diambil ")));
    EXPECT_EQ(download.lastOutcome().entriesRead, 3 * ModelTerminal::kEntriesPerFetch);
    ASSERT_TRUE(testing::drainQueuedCalls(access));
    ASSERT_TRUE(testing::drainQueuedCalls(backFill));
    EXPECT_FALSE(backFill.isRunning());
    ASSERT_EQ(backFills.size(), 1);
    EXPECT_TRUE(backFills[0].cancelled);
    EXPECT_GT(backFills[0].entriesRead, 0);
}

}  // namespace
}  // namespace station
