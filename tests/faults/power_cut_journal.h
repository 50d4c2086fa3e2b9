#pragma once

#include <cstdint>
#include <string>

namespace station::testing {

// What a power cut would take from one file: the before-image of every change made to it since its last sync,
// appended to a journal file of its own before the change reaches the file. The file itself is written at once, so
// that every process sees it as it would see the page cache; after the writer is killed, undoing the journal's
// changes (restoreAfterPowerCut) leaves only what a sync covered.
//
// Not thread-safe: the caller serialises the changes and syncs of one file.
class PowerCutJournal {
public:
    // The journal starts with kMagic, the length of the file's path (uint64_t) and the path. Each change follows
    // as a ChangeHeader and its before-image. A change cut short by a kill is the last one and is ignored: its
    // write to the file had not started.
    static constexpr char kMagic[8] = {'P', 'C', 'U', 'T', 'J', 'N', 'L', '1'};
    enum class Kind : uint8_t { Write = 1, Truncate = 2 };
    struct ChangeHeader {
        Kind kind;
        uint8_t reserved[7];
        // Write: the offset and length of the write. Truncate: the new size, and 0.
        int64_t offset;
        int64_t length;
        int64_t sizeBefore;   // the file's size just before the change
        int64_t imageLength;  // the bytes that follow: what the change overwrote or cut off
    };
    static_assert(sizeof(ChangeHeader) == 40);

    // The journal of the file at `path` (an absolute path) inside the folder.
    static std::string journalPathFor(const std::string& folder, const std::string& path);

    PowerCutJournal(const std::string& folder, std::string path);
    ~PowerCutJournal();
    PowerCutJournal(const PowerCutJournal&) = delete;
    PowerCutJournal& operator=(const PowerCutJournal&) = delete;

    // Each returns false, with errno set, when the journal could not be written; the change must then not be made.
    bool recordWrite(int64_t offset, int64_t length, int64_t sizeBefore, const void* image, int64_t imageLength);
    // The image is appended by the caller, in pieces, with appendImage.
    bool recordTruncate(int64_t newSize, int64_t sizeBefore, int64_t imageLength);
    bool appendImage(const void* bytes, int64_t length);
    // After a sync of the file succeeded: nothing before it can be lost any more.
    bool forgetChanges();
    // The file was deleted: its journal goes too (before the file, so that no journal outlives its file and is
    // applied to a new file of the same name).
    void discard();
    // Closes the journal's descriptor, keeping what it holds: the file's unsynced changes outlive its handles.
    void close();

private:
    bool ensureOpen();
    bool writeAll(const void* bytes, size_t length);

    std::string m_journalPath;
    std::string m_path;
    int m_fd = -1;
    int64_t m_headerLength = 0;
};

}  // namespace station::testing
