/*
 * Takes the files of a killed program back to what their last syncs covered. Each journal is read
 * whole and parsed into a list of changes; the file it names is then opened and the changes are
 * undone newest first, with Target following the file's size on the way. One random generator and
 * one result are shared by all files of a call, so the order of the journals decides which draws a
 * file gets. The first error ends the run and leaves that journal and the later ones in the
 * folder.
 */
#include "power_cut_restore.h"

#include "power_cut_journal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace station::testing {
namespace {

using Header = PowerCutJournal::ChangeHeader;
using Kind = PowerCutJournal::Kind;

constexpr int64_t kSector = 512;

// The image points into Journal::bytes, so that string must stay alive and unchanged for as long
// as the changes are used.
struct Change {
    Header header;
    const char* image;
};

struct Journal {
    std::string bytes;
    std::string path;
    std::vector<Change> changes;
};

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// False when the journal is not one; a change cut short at its end is left out.
bool parse(Journal& journal) {
    const std::string& bytes = journal.bytes;
    uint64_t pathLength = 0;
    constexpr size_t kFixed = sizeof PowerCutJournal::kMagic + sizeof pathLength;
    if (bytes.size() < kFixed ||
        std::memcmp(bytes.data(), PowerCutJournal::kMagic, sizeof PowerCutJournal::kMagic) != 0) {
        return false;
    }
    std::memcpy(&pathLength, bytes.data() + sizeof PowerCutJournal::kMagic, sizeof pathLength);
    // Compared by subtraction, since adding a huge length to kFixed could wrap around and pass.
    if (pathLength > bytes.size() - kFixed) {
        return false;
    }
    journal.path = bytes.substr(kFixed, pathLength);
    // `at` never passes the end, so the unsigned subtraction cannot wrap. With a 20-byte path the
    // first header is at 16 + 20 = 36; a 4096-byte image puts the next at 36 + 40 + 4096 = 4172.
    for (size_t at = kFixed + pathLength; bytes.size() - at >= sizeof(Header);) {
        Change change{};
        // Copied out rather than cast in place: a path of any length can leave the header
        // unaligned.
        std::memcpy(&change.header, bytes.data() + at, sizeof(Header));
        const int64_t imageLength = change.header.imageLength;
        if (imageLength < 0 || static_cast<uint64_t>(imageLength) > bytes.size() - at - sizeof(Header)) {
            break;
        }
        if (change.header.kind != Kind::Write && change.header.kind != Kind::Truncate) {
            return false;
        }
        change.image = bytes.data() + at + sizeof(Header);
        journal.changes.push_back(change);
        at += sizeof(Header) + static_cast<size_t>(imageLength);
    }
    return true;
}

// One file being put back, its size followed as changes are undone.
class Target {
public:
    explicit Target(int fd, int64_t size) : m_fd(fd), m_size(size) {}

    int64_t size() const { return m_size; }
    bool put(const char* bytes, int64_t length, int64_t offset) {
        // A range past the present end was cut off by a later growth being undone: nothing to put back there.
        length = std::min(length, std::max<int64_t>(m_size - offset, 0));
        for (int64_t done = 0; done < length;) {
            const ssize_t written = ::pwrite(m_fd, bytes + done, static_cast<size_t>(length - done), offset + done);
            if (written < 0) {
                return false;
            }
            done += written;
        }
        return true;
    }
    // The size is raised first, because put() drops whatever lies past m_size.
    bool grow(const char* bytes, int64_t length, int64_t offset) {
        m_size = std::max(m_size, offset + length);
        return put(bytes, length, offset);
    }
    bool shrink(int64_t size) {
        m_size = size;
        return ::ftruncate(m_fd, size) == 0;
    }

private:
    int m_fd;
    int64_t m_size;
};

bool coin(std::mt19937& random) {
    return (random() & 1) != 0;
}

bool undo(Target& file, const Change& change, std::mt19937* tearing, PowerCutRestore& result) {
    const Header& h = change.header;
    bool undone = false;
    if (h.kind == Kind::Truncate) {
        undone = true;
        result.bytesUndone += h.imageLength;
        // For a truncation, offset is the new size. One that lengthened the file is undone by
        // cutting it back; one from 12288 to 4096 by putting its 8192 image bytes back at 4096.
        if (h.offset > h.sizeBefore) {
            if (!file.shrink(h.sizeBefore)) {
                return false;
            }
        } else if (!file.grow(change.image, h.imageLength, h.offset)) {
            return false;
        }
    } else {
        for (int64_t at = h.offset; at < h.offset + h.imageLength;) {
            // Pieces end on the file's sector boundaries, not the write's: 600 bytes at 1000 give
            // 1000-1024, 1024-1536 and 1536-1600, each with its own draw.
            const int64_t end = std::min(h.offset + h.imageLength, (at / kSector + 1) * kSector);
            if (tearing == nullptr || coin(*tearing)) {
                if (!file.put(change.image + (at - h.offset), end - at, at)) {
                    return false;
                }
                undone = true;
                result.bytesUndone += end - at;
            }
            at = end;
        }
        // Going backwards, undoing an older growth also drops a newer one that was kept: after
        // 4096 to 8192 to 12288, shrinking to 4096 removes both. The size test passes over a
        // growth that was journalled but killed before its write.
        if (h.offset + h.length > h.sizeBefore && file.size() > h.sizeBefore &&
            (tearing == nullptr || coin(*tearing))) {
            if (!file.shrink(h.sizeBefore)) {
                return false;
            }
            undone = true;
            result.bytesUndone += h.offset + h.length - h.sizeBefore;
        }
    }
    // One piece taken back is enough to count the change as undone.
    ++(undone ? result.changesUndone : result.changesKept);
    return true;
}

void restoreFile(const Journal& journal, std::mt19937* tearing, PowerCutRestore& result) {
    const int fd = ::open(journal.path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        // Deleted after its last change: a power cut leaves nothing of it either.
        if (errno != ENOENT) {
            result.error = systemError("cannot open " + journal.path);
        }
        return;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        result.error = systemError("cannot look at " + journal.path);
        ::close(fd);
        return;
    }
    const bool truncated = std::any_of(journal.changes.begin(), journal.changes.end(),
                                       [](const Change& c) { return c.header.kind == Kind::Truncate; });
    // A single truncation turns tearing off for the whole file, which then takes no draws from the
    // generator.
    std::mt19937* tear = truncated ? nullptr : tearing;
    Target file(fd, status.st_size);
    result.files += journal.changes.empty() ? 0 : 1;
    // Each image shows the bytes just before its own change, so the oldest must be put back last:
    // for A overwritten by B and then C, the images are A and B, and only backwards does the file
    // end at A.
    for (auto it = journal.changes.rbegin(); it != journal.changes.rend(); ++it) {
        if (!undo(file, *it, tear, result)) {
            result.error = systemError("cannot put back " + journal.path);
            break;
        }
    }
    // An earlier error is kept, as it is the cause worth reporting.
    if (::fsync(fd) != 0 && result.error.empty()) {
        result.error = systemError("cannot sync " + journal.path);
    }
    ::close(fd);
}

}  // namespace

PowerCutRestore restoreAfterPowerCut(const std::string& journalFolder, std::mt19937* tearing) {
    PowerCutRestore result;
    std::error_code error;
    std::vector<std::filesystem::path> journals;
    for (const auto& entry : std::filesystem::directory_iterator(journalFolder, error)) {
        // Other files in the folder, such as the trigger, are passed over.
        if (entry.path().extension() == ".undo") {
            journals.push_back(entry.path());
        }
    }
    if (error) {
        result.error = "cannot list " + journalFolder + ": " + error.message();
        return result;
    }
    std::sort(journals.begin(), journals.end());
    for (const std::filesystem::path& name : journals) {
        Journal journal;
        std::ifstream in(name, std::ios::binary);
        journal.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Catches a journal that could not be opened; an empty one gets through and is refused by
        // parse().
        if (!in.good() && !in.eof()) {
            result.error = "cannot read " + name.string();
            return result;
        }
        if (!parse(journal)) {
            result.error = name.string() + " is not a power cut journal";
            return result;
        }
        restoreFile(journal, tearing, result);
        if (!result.error.empty()) {
            return result;
        }
        // Removed only after restoreFile() has synced the file or found it deleted, since until
        // then the before-images are still needed.
        std::filesystem::remove(name, error);
    }
    return result;
}

}  // namespace station::testing
