// The power cut layer on its own: SQL run through it in a program of its own, which is killed between statements;
// then the journals are undone and the database opened without the layer. A synced commit stays, an unsynced one
// is gone although a kill alone would have kept it, an open transaction leaves no trace, and the file is sound,
// whether the cut takes every unsynced write or, torn, only some of its sectors.

#include "power_cut_layer.h"
#include "child_process.h"
#include "db_probe.h"
#include "power_cut_environment.h"
#include "power_cut_restore.h"
#include "store.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

namespace station::testing {
namespace {

using namespace std::chrono_literals;

const QString kDatabase = QString::fromLatin1(kStoreFile);

// Rows of one kilobyte each, numbered from `first`, so that a few of them fill pages and spill a small cache.
QString insertRows(int first, int count) {
    return QStringLiteral(
               "WITH RECURSIVE n(i) AS (SELECT %1 UNION ALL SELECT i + 1 FROM n WHERE i < %2) "
               "INSERT INTO t (x, pad) SELECT i, printf('%.1000c', 'x') FROM n")
        .arg(first)
        .arg(first + count - 1);
}

QStringList numbers(int first, int last) {
    QStringList result;
    for (int i = first; i <= last; ++i) {
        result.append(QString::number(i));
    }
    return result;
}

class PowerCutLayer : public ::testing::Test {
protected:
    void SetUp() override { start(QStringLiteral("db")); }

    // A new database in a folder of its own, with one committed row, synced, and the runner left open on it.
    void start(const QString& name) {
        m_folder = m_dir.filePath(name);
        m_journals = m_folder + QStringLiteral("-journals");
        ASSERT_TRUE(QDir().mkpath(m_folder) && QDir().mkpath(m_journals));
        m_sql = std::make_unique<ChildProcess>(programPath(QStringLiteral("power-cut-sql")),
                                               QStringList{QDir(m_folder).filePath(kDatabase)},
                                               powerCutEnvironment(m_journals));
        m_statements = 0;
        ASSERT_TRUE(m_sql->started());
        run({QStringLiteral("PRAGMA journal_mode=WAL"),
             QStringLiteral("CREATE TABLE t (x INTEGER PRIMARY KEY, pad TEXT)"), insertRows(1, 1)});
    }

    const QString& folder() const { return m_folder; }
    const QString& journals() const { return m_journals; }

    // Runs a statement through the layer: true when it succeeded, false when the runner died first.
    bool send(const QString& statement) {
        m_sql->write(statement.toUtf8() + '\n');
        const QString answer = QStringLiteral("[%1] ").arg(++m_statements);
        if (!m_sql->waitForLine(answer, 20s)) {
            return false;
        }
        EXPECT_TRUE(m_sql->lines().contains(answer + QStringLiteral("done")))
            << statement.toStdString() << ": " << m_sql->lines().last().toStdString();
        return true;
    }
    // Runs each statement; each must succeed.
    void run(const QStringList& statements) {
        for (const QString& statement : statements) {
            ASSERT_TRUE(send(statement)) << statement.toStdString() << "\nstderr:\n"
                                         << m_sql->standardError().toStdString();
        }
        ASSERT_TRUE(m_sql->standardError().contains(QString::fromLatin1(kPowerCutLayerOn)))
            << m_sql->standardError().toStdString();
    }

    // Asks the layer to cut after that many more changes.
    void arm(int changes) {
        QSaveFile trigger(QDir(m_journals).filePath(QString::fromLatin1(kPowerCutTriggerFile)));
        ASSERT_TRUE(trigger.open(QIODevice::WriteOnly));
        trigger.write(QByteArray::number(changes));
        ASSERT_TRUE(trigger.commit());
    }

    // The kill (if the layer has not cut already), and the database files as the kill alone leaves them, copied
    // aside to `killedCopy`.
    void kill(const QString& killedCopy) {
        m_sql->kill();
        ASSERT_TRUE(QDir().mkpath(killedCopy));
        for (const QString& name : {kDatabase, kDatabase + QStringLiteral("-wal")}) {
            const QString from = QDir(folder()).filePath(name);
            ASSERT_TRUE(!QFile::exists(from) || QFile::copy(from, QDir(killedCopy).filePath(name)))
                << name.toStdString();
        }
    }

    // Read through a connection that may write, as the next program to open the file would: a hot rollback
    // journal is rolled back first.
    static QStringList rowNumbers(const QString& at) { return querySql(at, "SELECT x FROM t ORDER BY x"); }
    static QString integrity(const QString& at) { return querySql(at, "PRAGMA integrity_check").join(u'\n'); }

    QTemporaryDir m_dir;
    QString m_folder;
    QString m_journals;
    std::unique_ptr<ChildProcess> m_sql;
    int m_statements = 0;
};

// The cut asked of the layer, in a stream of one-row commits, before each write or sync in turn: the commits that
// returned stay and the one under way goes, even when all its writes were made and a kill alone would keep it.
TEST_F(PowerCutLayer, CutInsideACommitKeepsEveryCommitThatReturned) {
    int keptByKillAlone = 0;
    for (int changes = 0; changes <= 9; ++changes) {
        SCOPED_TRACE("cut after " + std::to_string(changes) + " changes");
        ASSERT_NO_FATAL_FAILURE(start(QStringLiteral("cut-after-%1").arg(changes)));
        ASSERT_NO_FATAL_FAILURE(arm(changes));
        int returned = 1;
        while (returned < 20 && send(insertRows(returned + 1, 1))) {
            ++returned;
        }
        ASSERT_LT(returned, 20) << "the layer did not cut";
        const QString killed = folder() + QStringLiteral("-killed");
        ASSERT_NO_FATAL_FAILURE(kill(killed));
        const PowerCutRestore restore = restoreAfterPowerCut(journals().toStdString());
        ASSERT_EQ(restore.error, "");
        EXPECT_EQ(integrity(folder()), QStringLiteral("ok"));
        EXPECT_EQ(rowNumbers(folder()), numbers(1, returned));
        const QStringList afterKill = rowNumbers(killed);
        EXPECT_TRUE(afterKill == numbers(1, returned) || afterKill == numbers(1, returned + 1));
        keptByKillAlone += afterKill.size() > returned ? 1 : 0;
    }
    EXPECT_GT(keptByKillAlone, 0) << "no cut fell between a commit's last write and its sync";
}

struct CutCase {
    const char* name;
    QStringList statements;      // after the first row, before the cut
    QStringList afterCut;        // the rows after the cut
    QStringList afterKill;       // the rows a kill alone leaves
    bool leavesUnsyncedChanges;  // whether the cut has anything to take back
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

// The name of a case in the test's own name.
std::string caseName(const ::testing::TestParamInfo<CutCase>& info) {
    return info.param.name;
}

class PowerCutCases : public PowerCutLayer, public ::testing::WithParamInterface<CutCase> {};

TEST_P(PowerCutCases, KeepsWhatWasSyncedAndNothingElse) {
    const CutCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(run(c.statements));
    const QString killed = m_dir.filePath(QStringLiteral("killed"));
    ASSERT_NO_FATAL_FAILURE(kill(killed));

    const PowerCutRestore restore = restoreAfterPowerCut(journals().toStdString());
    ASSERT_EQ(restore.error, "");
    EXPECT_EQ(restore.changesUndone > 0, c.leavesUnsyncedChanges) << restore.changesUndone << " changes undone";
    EXPECT_EQ(restore.changesKept, 0);
    EXPECT_TRUE(QDir(journals()).isEmpty()) << "the journals stay after the restore";
    EXPECT_EQ(integrity(folder()), QStringLiteral("ok"));
    EXPECT_EQ(rowNumbers(folder()), c.afterCut);
    EXPECT_EQ(rowNumbers(killed), c.afterKill);
}

const QString kSyncOff = QStringLiteral("PRAGMA synchronous=OFF");

INSTANTIATE_TEST_SUITE_P(
    PowerCutLayer, PowerCutCases,
    ::testing::Values(
        CutCase{"SyncedCommitsStay", {insertRows(2, 1), insertRows(3, 1)}, numbers(1, 3), numbers(1, 3), false},
        // The kill alone keeps the commit: only the layer takes it.
        CutCase{"UnsyncedCommitGoes", {kSyncOff, insertRows(2, 1)}, numbers(1, 1), numbers(1, 2), true},
        // A cache of two pages spills the transaction into the log before any commit.
        CutCase{"OpenTransactionLeavesNothing",
                {QStringLiteral("PRAGMA cache_size=2"), QStringLiteral("BEGIN"), insertRows(2, 200)},
                numbers(1, 1),
                numbers(1, 1),
                true},
        // The checkpoint syncs the log and the file and empties the log, which then starts again unsynced.
        CutCase{"CheckpointKeepsWhatItFolded",
                {QStringLiteral("PRAGMA synchronous=NORMAL"), insertRows(2, 1),
                 QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"), insertRows(3, 1)},
                numbers(1, 2),
                numbers(1, 3),
                true},
        // Closing the last connection folds the log into the file and deletes it; the new log is another file.
        CutCase{"LogDeletedAndMadeAgain",
                {insertRows(2, 1), QStringLiteral(".reopen"), kSyncOff, insertRows(3, 1)},
                numbers(1, 2),
                numbers(1, 3),
                true},
        // Without a write-ahead log: the rollback journal is synced before the file is written, and rolls the
        // file back when it is next opened.
        CutCase{"RollbackJournalUndoesASpilledTransaction",
                {QStringLiteral("PRAGMA journal_mode=DELETE"), QStringLiteral("PRAGMA cache_size=2"),
                 QStringLiteral("BEGIN"), insertRows(2, 200)},
                numbers(1, 1),
                numbers(1, 1),
                true}),
    caseName);

// The same killed files restored once per seed, each time as a disk that wrote back part of its cache.
class TornCuts : public PowerCutLayer {
protected:
    static constexpr int kSeeds = 24;

    // Kills the program and restores a copy of its files for each seed; the row numbers of each copy.
    std::vector<QStringList> cutWithEachSeed(PowerCutRestore& total) {
        m_sql->kill();
        std::vector<QStringList> rows;
        for (unsigned seed = 1; seed <= kSeeds; ++seed) {
            const QString copy = m_dir.filePath(QStringLiteral("seed%1").arg(seed));
            const QString copyJournals = copy + QStringLiteral("/journals");
            EXPECT_TRUE(QDir().mkpath(copyJournals));
            for (const QString& name : QDir(folder()).entryList(QDir::Files)) {
                EXPECT_TRUE(QFile::copy(QDir(folder()).filePath(name), QDir(copy).filePath(name)));
            }
            // The journals name the files they belong to: each copy's journals are pointed at the copy.
            for (const QString& name : QDir(journals()).entryList(QDir::Files)) {
                QFile in(QDir(journals()).filePath(name));
                EXPECT_TRUE(in.open(QIODevice::ReadOnly));
                QByteArray bytes = in.readAll();
                const QByteArray from = QFile::encodeName(folder()) + '/';
                const QByteArray to = QFile::encodeName(copy) + '/';
                rewritePath(bytes, from, to);
                QFile out(QDir(copyJournals).filePath(name));
                EXPECT_TRUE(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
            }
            std::mt19937 tearing(seed);
            const PowerCutRestore restore = restoreAfterPowerCut(copyJournals.toStdString(), &tearing);
            EXPECT_EQ(restore.error, "") << "seed " << seed;
            total.changesUndone += restore.changesUndone;
            total.changesKept += restore.changesKept;
            EXPECT_EQ(integrity(copy), QStringLiteral("ok")) << "seed " << seed;
            rows.push_back(rowNumbers(copy));
        }
        return rows;
    }

private:
    // The journal's header holds the path's length and the path: both change when the folder does.
    static void rewritePath(QByteArray& journal, const QByteArray& from, const QByteArray& to) {
        constexpr qsizetype kLengthAt = 8;
        uint64_t length = 0;
        std::memcpy(&length, journal.constData() + kLengthAt, sizeof length);
        QByteArray path = journal.mid(kLengthAt + sizeof length, static_cast<qsizetype>(length));
        path.replace(0, from.size(), to);
        const uint64_t newLength = static_cast<uint64_t>(path.size());
        journal = journal.left(kLengthAt) + QByteArray(reinterpret_cast<const char*>(&newLength), sizeof newLength) +
                  path +
                  journal.mid(kLengthAt + static_cast<qsizetype>(sizeof length) + static_cast<qsizetype>(length));
    }
};

TEST_F(TornCuts, UnsyncedCommitsSurviveOnlyAsAPrefix) {
    // Forty commits that no sync covers: the log's frames may reach the disk in part, but a commit counts only
    // with every frame before it whole.
    QStringList commits{kSyncOff};
    for (int i = 2; i <= 40; ++i) {
        commits.append(insertRows(i, 1));
    }
    ASSERT_NO_FATAL_FAILURE(run(commits));
    PowerCutRestore total;
    QSet<qsizetype> survivors;
    for (const QStringList& rows : cutWithEachSeed(total)) {
        EXPECT_EQ(rows, numbers(1, static_cast<int>(rows.size())));
        survivors.insert(rows.size());
    }
    EXPECT_GT(total.changesUndone, 0);
    EXPECT_GT(total.changesKept, 0);
    EXPECT_GT(survivors.size(), 1) << "every seed kept the same commits: nothing was torn";
}

TEST_F(TornCuts, OpenTransactionTornInPlaceLeavesTheCommittedRows) {
    // The transaction rewrites its own spilled frames in place: torn, they mix two unsynced versions.
    ASSERT_NO_FATAL_FAILURE(run({insertRows(2, 20), QStringLiteral("PRAGMA cache_size=2"), QStringLiteral("BEGIN"),
                                 QStringLiteral("UPDATE t SET pad = printf('%.1000c', 'y')"),
                                 QStringLiteral("UPDATE t SET pad = printf('%.1000c', 'z')")}));
    PowerCutRestore total;
    for (const QStringList& rows : cutWithEachSeed(total)) {
        EXPECT_EQ(rows, numbers(1, 21));
    }
    EXPECT_GT(total.changesUndone, 0);
    EXPECT_GT(total.changesKept, 0);
}

}  // namespace
}  // namespace station::testing
