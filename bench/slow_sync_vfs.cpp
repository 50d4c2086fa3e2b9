/*
 * Registers a SQLite VFS that hands file work to the default one but can lengthen each sync, and
 * separately probes how long a sync takes on a folder's disk. Once install() has run, connections
 * opened without naming a VFS go through slowOpen, which pairs a wrapper with the real file; the
 * method table then finds the real file through the wrapper. slowSync reads the delay and adds to
 * the totals, all held in process-wide atomics, so one setting and one set of figures cover every
 * wrapped file. The probe uses plain system calls, so neither the delay nor the figures touch it.
 */
#include "slow_sync_vfs.h"

#include <QByteArray>
#include <QFile>

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace station::bench {
namespace {

// SQLite only sees a sqlite3_file pointer, so base must stay the first member for the cast in
// realOf to hold.
struct SlowFile {
    sqlite3_file base;
    sqlite3_file* real;  // the default VFS's file, right behind this one
};

sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs{};
sqlite3_io_methods g_methods{};
// Read afresh at each sync, so a change also reaches files that are already open.
std::atomic<long long> g_delayUs{0};
std::atomic<long long> g_syncNs{0};
std::atomic<int> g_syncs{0};

sqlite3_file* realOf(sqlite3_file* file) {
    return reinterpret_cast<SlowFile*>(file)->real;
}

// The delay comes on top of the real sync and counts in the figures: a 2 ms sync with 5000 us set
// is recorded as at least 7 ms. A failed sync is delayed and counted too, and its code is returned
// unchanged.
int slowSync(sqlite3_file* file, int flags) {
    const auto start = std::chrono::steady_clock::now();
    const int rc = realOf(file)->pMethods->xSync(realOf(file), flags);
    if (const long long delay = g_delayUs.load(); delay > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
    }
    g_syncNs += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    ++g_syncs;
    return rc;
}

int slowOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    auto* slow = reinterpret_cast<SlowFile*>(file);
    slow->real = reinterpret_cast<sqlite3_file*>(slow + 1);
    // SQLite takes a null method table to mean there is nothing to close, so it stays null unless
    // the real open succeeds.
    slow->base.pMethods = nullptr;
    const int rc = g_real->xOpen(g_real, name, slow->real, flags, outFlags);
    if (rc == SQLITE_OK && slow->real->pMethods != nullptr) {
        slow->base.pMethods = &g_methods;
    }
    return rc;
}

}  // namespace

namespace slow_sync {

void install() {
    // A second pass would find this VFS as the default, and slowOpen would then call itself
    // without end.
    if (g_real != nullptr) {
        return;
    }
    g_real = sqlite3_vfs_find(nullptr);
    g_vfs = *g_real;
    g_vfs.zName = "slowsync";
    // SQLite allocates this many bytes per file, which makes room for the real file that slowOpen
    // places after the wrapper.
    g_vfs.szOsFile = static_cast<int>(sizeof(SlowFile)) + g_real->szOsFile;
    g_vfs.xOpen = slowOpen;
    g_vfs.pNext = nullptr;
    // Every call forwards to the real file; only the sync is slowed.
    g_methods.iVersion = 3;
    g_methods.xClose = [](sqlite3_file* f) {
        const int rc = realOf(f)->pMethods->xClose(realOf(f));
        f->pMethods = nullptr;
        return rc;
    };
    g_methods.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
        return realOf(f)->pMethods->xRead(realOf(f), b, n, o);
    };
    g_methods.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
        return realOf(f)->pMethods->xWrite(realOf(f), b, n, o);
    };
    g_methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 s) { return realOf(f)->pMethods->xTruncate(realOf(f), s); };
    g_methods.xSync = slowSync;
    g_methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* s) {
        return realOf(f)->pMethods->xFileSize(realOf(f), s);
    };
    g_methods.xLock = [](sqlite3_file* f, int l) { return realOf(f)->pMethods->xLock(realOf(f), l); };
    g_methods.xUnlock = [](sqlite3_file* f, int l) { return realOf(f)->pMethods->xUnlock(realOf(f), l); };
    g_methods.xCheckReservedLock = [](sqlite3_file* f, int* r) {
        return realOf(f)->pMethods->xCheckReservedLock(realOf(f), r);
    };
    g_methods.xFileControl = [](sqlite3_file* f, int op, void* a) {
        return realOf(f)->pMethods->xFileControl(realOf(f), op, a);
    };
    g_methods.xSectorSize = [](sqlite3_file* f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); };
    g_methods.xDeviceCharacteristics = [](sqlite3_file* f) {
        return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f));
    };
    g_methods.xShmMap = [](sqlite3_file* f, int p, int s, int e, void volatile** m) {
        return realOf(f)->pMethods->xShmMap(realOf(f), p, s, e, m);
    };
    g_methods.xShmLock = [](sqlite3_file* f, int o, int n, int fl) {
        return realOf(f)->pMethods->xShmLock(realOf(f), o, n, fl);
    };
    g_methods.xShmBarrier = [](sqlite3_file* f) { realOf(f)->pMethods->xShmBarrier(realOf(f)); };
    g_methods.xShmUnmap = [](sqlite3_file* f, int d) { return realOf(f)->pMethods->xShmUnmap(realOf(f), d); };
    g_methods.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
        return realOf(f)->pMethods->xFetch(realOf(f), o, n, p);
    };
    g_methods.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
        return realOf(f)->pMethods->xUnfetch(realOf(f), o, p);
    };
    // The 1 makes this the default VFS; connections opened earlier keep the one they have.
    sqlite3_vfs_register(&g_vfs, 1);
}

void setExtraDelay(std::chrono::microseconds delay) {
    g_delayUs = delay.count();
}

// Clears the totals but leaves the delay as set.
void resetFigures() {
    g_syncNs = 0;
    g_syncs = 0;
}

int syncs() {
    return g_syncs.load();
}

double meanSyncMs() {
    const int n = g_syncs.load();
    // Nanoseconds to milliseconds: 3 syncs totalling 12,000,000 ns give 4. With no syncs the
    // result is 0 instead of a division by zero.
    return n == 0 ? 0 : static_cast<double>(g_syncNs.load()) / n / 1e6;
}

}  // namespace slow_sync

double measureSyncLatencyMs(const QString& folder, int samples) {
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/sync-probe"));
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return -1;
    }
    const std::vector<char> block(4096, 'x');
    std::vector<double> ms;
    for (int i = 0; i < samples; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // Rewriting the same block at offset 0 keeps the file from growing after the first pass. A
        // failure ends the sampling, and the samples already taken still count.
        if (::pwrite(fd, block.data(), block.size(), 0) < 0 || ::fdatasync(fd) != 0) {
            break;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    ::close(fd);
    ::unlink(path.constData());
    if (ms.empty()) {
        return -1;
    }
    // Only the middle element needs to be in place. For an even count it is the upper of the two
    // middle ones: with 4 samples, index 2, the third smallest.
    std::nth_element(ms.begin(), ms.begin() + static_cast<qsizetype>(ms.size() / 2), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace station::bench
