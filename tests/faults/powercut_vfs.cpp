// The power cut layer: an SQLite VFS over the default one ("unix"), installed as the new default when the library
// is loaded. Every write and truncation of a database, its write-ahead log or its rollback journal first appends
// the bytes it replaces to that file's PowerCutJournal, then goes to the file; a successful sync empties the
// journal. The file is never held back in memory, so every connection and every other process sees it as the page
// cache would show it, which SQLite relies on: a checkpoint that a reader holds back publishes its progress in the
// wal-index before the database file is synced. Killing the process and then undoing the journals
// (restoreAfterPowerCut) leaves the files as a power cut at that moment could have left them.
//
// Everything else (the wal-index, temporary files, locks, sector size, device characteristics) is the unix VFS's
// own: a power cut takes the wal-index anyway, and the next connection rebuilds it.
//
// A cut can also be asked of the layer itself, so that it falls inside a commit rather than between two: see
// kPowerCutTriggerFile.

#include "power_cut_journal.h"
#include "power_cut_layer.h"

#include <sqlite3.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace station::testing {
namespace {

// The changes of one file, shared by every handle on it in this process, as the page cache is.
struct TrackedFile {
    TrackedFile(const std::string& folder, const std::string& path) : journal(folder, path) {}

    std::mutex mutex;  // a change and its journal entry, or a sync and the journal's emptying, go together
    PowerCutJournal journal;
    int handles = 0;
};

// Never freed: connections closed by other libraries' static destructors still find it.
struct Layer {
    std::string folder;
    sqlite3_vfs* base = nullptr;
    sqlite3_vfs vfs{};
    std::mutex filesMutex;
    std::map<std::string, std::unique_ptr<TrackedFile>> files;
    std::string trigger;  // kPowerCutTriggerFile in the folder
    std::mutex cutMutex;
    long cutAfter = -1;  // changes still let through once the trigger was seen; -1 before
};
Layer* g_layer = nullptr;

struct CutFile {
    sqlite3_file base;     // first, so that SQLite's pointer is this object's
    sqlite3_file* real;    // the unix VFS's file, in the same allocation after this one
    TrackedFile* tracked;  // null for files passed through as they are (wal-index, temporary files, read-only)
};
constexpr int kRealOffset = (sizeof(CutFile) + 15) & ~15;

CutFile* cut(sqlite3_file* file) {
    return reinterpret_cast<CutFile*>(file);
}
sqlite3_file* real(sqlite3_file* file) {
    return cut(file)->real;
}
const sqlite3_io_methods& realMethods(sqlite3_file* file) {
    return *real(file)->pMethods;
}

// Called before each write, truncation and sync of a tracked file: dies here once the trigger asks for it.
void cutPoint() {
    std::lock_guard lock(g_layer->cutMutex);
    if (g_layer->cutAfter < 0) {
        FILE* trigger = std::fopen(g_layer->trigger.c_str(), "r");
        if (trigger == nullptr) {
            return;
        }
        long changes = 0;
        g_layer->cutAfter = std::fscanf(trigger, "%ld", &changes) == 1 && changes > 0 ? changes : 0;
        std::fclose(trigger);
    }
    if (g_layer->cutAfter-- == 0) {
        ::kill(::getpid(), SIGKILL);
    }
}

TrackedFile* acquire(const std::string& path) {
    std::lock_guard lock(g_layer->filesMutex);
    std::unique_ptr<TrackedFile>& file = g_layer->files[path];
    if (!file) {
        file = std::make_unique<TrackedFile>(g_layer->folder, path);
    }
    ++file->handles;
    return file.get();
}

void release(TrackedFile* file) {
    std::lock_guard lock(g_layer->filesMutex);
    std::lock_guard fileLock(file->mutex);
    if (--file->handles == 0) {
        file->journal.close();
    }
}

int cutClose(sqlite3_file* file) {
    CutFile* self = cut(file);
    const int rc = realMethods(file).xClose(self->real);
    if (self->tracked != nullptr) {
        release(self->tracked);
    }
    self->~CutFile();
    return rc;
}

int cutRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    return realMethods(file).xRead(real(file), buffer, amount, offset);
}

// Reads what a change is about to replace. Only called for bytes inside the file.
bool readImage(sqlite3_file* file, std::vector<char>& image, int64_t offset) {
    return image.empty() ||
           realMethods(file).xRead(real(file), image.data(), static_cast<int>(image.size()), offset) == SQLITE_OK;
}

int cutWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    TrackedFile* tracked = cut(file)->tracked;
    if (tracked == nullptr) {
        return realMethods(file).xWrite(real(file), data, amount, offset);
    }
    std::lock_guard lock(tracked->mutex);
    cutPoint();
    sqlite3_int64 size = 0;
    if (const int rc = realMethods(file).xFileSize(real(file), &size); rc != SQLITE_OK) {
        return rc;
    }
    std::vector<char> image(static_cast<size_t>(std::clamp<sqlite3_int64>(size - offset, 0, amount)));
    if (!readImage(file, image, offset) ||
        !tracked->journal.recordWrite(offset, amount, size, image.data(), static_cast<int64_t>(image.size()))) {
        return SQLITE_IOERR_WRITE;
    }
    return realMethods(file).xWrite(real(file), data, amount, offset);
}

int cutTruncate(sqlite3_file* file, sqlite3_int64 newSize) {
    TrackedFile* tracked = cut(file)->tracked;
    if (tracked == nullptr) {
        return realMethods(file).xTruncate(real(file), newSize);
    }
    std::lock_guard lock(tracked->mutex);
    cutPoint();
    sqlite3_int64 size = 0;
    if (const int rc = realMethods(file).xFileSize(real(file), &size); rc != SQLITE_OK) {
        return rc;
    }
    if (newSize != size) {
        // What is cut off goes to the journal in pieces: a log being reset may be large.
        constexpr sqlite3_int64 kPiece = 1 << 20;
        const sqlite3_int64 cutOff = std::max<sqlite3_int64>(size - newSize, 0);
        if (!tracked->journal.recordTruncate(newSize, size, cutOff)) {
            return SQLITE_IOERR_TRUNCATE;
        }
        for (sqlite3_int64 at = newSize; at < size; at += kPiece) {
            std::vector<char> piece(static_cast<size_t>(std::min(kPiece, size - at)));
            if (!readImage(file, piece, at) ||
                !tracked->journal.appendImage(piece.data(), static_cast<int64_t>(piece.size()))) {
                return SQLITE_IOERR_TRUNCATE;
            }
        }
    }
    return realMethods(file).xTruncate(real(file), newSize);
}

int cutSync(sqlite3_file* file, int flags) {
    TrackedFile* tracked = cut(file)->tracked;
    if (tracked == nullptr) {
        return realMethods(file).xSync(real(file), flags);
    }
    std::lock_guard lock(tracked->mutex);
    cutPoint();
    const int rc = realMethods(file).xSync(real(file), flags);
    if (rc == SQLITE_OK && !tracked->journal.forgetChanges()) {
        return SQLITE_IOERR_FSYNC;
    }
    return rc;
}

int cutFileSize(sqlite3_file* file, sqlite3_int64* size) {
    return realMethods(file).xFileSize(real(file), size);
}
int cutLock(sqlite3_file* file, int level) {
    return realMethods(file).xLock(real(file), level);
}
int cutUnlock(sqlite3_file* file, int level) {
    return realMethods(file).xUnlock(real(file), level);
}
int cutCheckReservedLock(sqlite3_file* file, int* result) {
    return realMethods(file).xCheckReservedLock(real(file), result);
}
int cutFileControl(sqlite3_file* file, int op, void* argument) {
    return realMethods(file).xFileControl(real(file), op, argument);
}
int cutSectorSize(sqlite3_file* file) {
    return realMethods(file).xSectorSize(real(file));
}
int cutDeviceCharacteristics(sqlite3_file* file) {
    return realMethods(file).xDeviceCharacteristics(real(file));
}
int cutShmMap(sqlite3_file* file, int page, int pageSize, int extend, void volatile** mapped) {
    return realMethods(file).xShmMap(real(file), page, pageSize, extend, mapped);
}
int cutShmLock(sqlite3_file* file, int offset, int n, int flags) {
    return realMethods(file).xShmLock(real(file), offset, n, flags);
}
void cutShmBarrier(sqlite3_file* file) {
    realMethods(file).xShmBarrier(real(file));
}
int cutShmUnmap(sqlite3_file* file, int deleteFlag) {
    return realMethods(file).xShmUnmap(real(file), deleteFlag);
}
int cutFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** pointer) {
    return realMethods(file).xFetch(real(file), offset, amount, pointer);
}
int cutUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* pointer) {
    return realMethods(file).xUnfetch(real(file), offset, pointer);
}

// The version of the wrapped file's methods: SQLite calls only what that version has.
constexpr sqlite3_io_methods methodsOfVersion(int version) {
    return {version,
            cutClose,
            cutRead,
            cutWrite,
            cutTruncate,
            cutSync,
            cutFileSize,
            cutLock,
            cutUnlock,
            cutCheckReservedLock,
            cutFileControl,
            cutSectorSize,
            cutDeviceCharacteristics,
            cutShmMap,
            cutShmLock,
            cutShmBarrier,
            cutShmUnmap,
            cutFetch,
            cutUnfetch};
}
constexpr sqlite3_io_methods kMethods[] = {methodsOfVersion(1), methodsOfVersion(2), methodsOfVersion(3)};

constexpr int kTrackedKinds = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL;

int cutOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* self = new (file) CutFile{};
    self->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
    self->real->pMethods = nullptr;
    sqlite3_vfs* base = g_layer->base;
    const int rc = base->xOpen(base, name, self->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        if (self->real->pMethods != nullptr) {
            self->real->pMethods->xClose(self->real);
        }
        self->~CutFile();
        file->pMethods = nullptr;
        return rc;
    }
    if (name != nullptr && (flags & SQLITE_OPEN_READWRITE) != 0 && (flags & kTrackedKinds) != 0) {
        self->tracked = acquire(name);
    }
    file->pMethods = &kMethods[std::clamp(self->real->pMethods->iVersion, 1, 3) - 1];
    return SQLITE_OK;
}

int cutDelete(sqlite3_vfs*, const char* name, int syncDirectory) {
    {
        // The journal goes first: a journal left without its file could later be applied to a new file of the
        // same name.
        std::lock_guard lock(g_layer->filesMutex);
        if (auto it = g_layer->files.find(name); it != g_layer->files.end()) {
            std::lock_guard fileLock(it->second->mutex);
            it->second->journal.discard();
        } else {
            PowerCutJournal(g_layer->folder, name).discard();
        }
    }
    // The deletion itself counts as durable at once: SQLite deletes a log only once the database holds all of it.
    return g_layer->base->xDelete(g_layer->base, name, syncDirectory);
}

int cutAccess(sqlite3_vfs*, const char* name, int flags, int* result) {
    return g_layer->base->xAccess(g_layer->base, name, flags, result);
}
int cutFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return g_layer->base->xFullPathname(g_layer->base, name, size, out);
}
void* cutDlOpen(sqlite3_vfs*, const char* name) {
    return g_layer->base->xDlOpen(g_layer->base, name);
}
void cutDlError(sqlite3_vfs*, int size, char* message) {
    g_layer->base->xDlError(g_layer->base, size, message);
}
void (*cutDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return g_layer->base->xDlSym(g_layer->base, handle, symbol);
}
void cutDlClose(sqlite3_vfs*, void* handle) {
    g_layer->base->xDlClose(g_layer->base, handle);
}
int cutRandomness(sqlite3_vfs*, int size, char* out) {
    return g_layer->base->xRandomness(g_layer->base, size, out);
}
int cutSleep(sqlite3_vfs*, int microseconds) {
    return g_layer->base->xSleep(g_layer->base, microseconds);
}
int cutCurrentTime(sqlite3_vfs*, double* now) {
    return g_layer->base->xCurrentTime(g_layer->base, now);
}
int cutGetLastError(sqlite3_vfs*, int size, char* out) {
    return g_layer->base->xGetLastError(g_layer->base, size, out);
}
int cutCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* now) {
    return g_layer->base->xCurrentTimeInt64(g_layer->base, now);
}
int cutSetSystemCall(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
    return g_layer->base->xSetSystemCall(g_layer->base, name, call);
}
sqlite3_syscall_ptr cutGetSystemCall(sqlite3_vfs*, const char* name) {
    return g_layer->base->xGetSystemCall(g_layer->base, name);
}
const char* cutNextSystemCall(sqlite3_vfs*, const char* name) {
    return g_layer->base->xNextSystemCall(g_layer->base, name);
}

// Runs when the library is loaded, before the program's main.
__attribute__((constructor)) void installPowerCutLayer() {
    const char* folder = std::getenv(kPowerCutFolderVariable);
    if (folder == nullptr || *folder == '\0') {
        std::fprintf(stderr, "power cut layer: %s is not set, the layer stays off\n", kPowerCutFolderVariable);
        return;
    }
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    // Every method of a version 3 VFS is forwarded; an older one would leave some of them null.
    if (base == nullptr || base->iVersion < 3) {
        std::fprintf(stderr, "power cut layer: no default VFS of version 3 to stand on\n");
        std::abort();
    }
    g_layer = new Layer;
    g_layer->folder = folder;
    g_layer->trigger = g_layer->folder + '/' + kPowerCutTriggerFile;
    g_layer->base = base;
    sqlite3_vfs& vfs = g_layer->vfs;
    vfs.iVersion = 3;
    vfs.szOsFile = kRealOffset + base->szOsFile;
    vfs.mxPathname = base->mxPathname;
    vfs.zName = "powercut";
    vfs.xOpen = cutOpen;
    vfs.xDelete = cutDelete;
    vfs.xAccess = cutAccess;
    vfs.xFullPathname = cutFullPathname;
    vfs.xDlOpen = cutDlOpen;
    vfs.xDlError = cutDlError;
    vfs.xDlSym = cutDlSym;
    vfs.xDlClose = cutDlClose;
    vfs.xRandomness = cutRandomness;
    vfs.xSleep = cutSleep;
    vfs.xCurrentTime = cutCurrentTime;
    vfs.xGetLastError = cutGetLastError;
    vfs.xCurrentTimeInt64 = cutCurrentTimeInt64;
    vfs.xSetSystemCall = cutSetSystemCall;
    vfs.xGetSystemCall = cutGetSystemCall;
    vfs.xNextSystemCall = cutNextSystemCall;
    if (const int rc = sqlite3_vfs_register(&vfs, 1); rc != SQLITE_OK) {
        std::fprintf(stderr, "power cut layer: cannot register the VFS: %s\n", sqlite3_errstr(rc));
        std::abort();
    }
    std::fprintf(stderr, "%s over the \"%s\" VFS, journals in %s\n", kPowerCutLayerOn, base->zName, folder);
}

}  // namespace
}  // namespace station::testing
