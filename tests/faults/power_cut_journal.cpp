/*
 * Keeps one append-only undo journal per changed file, so that the changes made since its last
 * sync can be taken back. Every record goes through ensureOpen, which opens the journal on first
 * use, and writeAll, which finishes partial writes. Records pile up until forgetChanges cuts the
 * journal back to its header or discard removes it.
 */
#include "power_cut_journal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace station::testing {

// The same folder and path give the same name, so a journal closed earlier is found again. For
// /d/a.db in folder /j it is /j/a.db.<16 hex digits>.undo.
std::string PowerCutJournal::journalPathFor(const std::string& folder, const std::string& path) {
    // FNV-1a of the whole path keeps two files of the same name in different folders apart.
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : path) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return folder + '/' + name + '.' + hex + ".undo";
}

// The journal's name is built before the path is moved from, and the header length after m_path is
// set: a 20-byte path gives 8 + 8 + 20 = 36.
PowerCutJournal::PowerCutJournal(const std::string& folder, std::string path)
    : m_journalPath(journalPathFor(folder, path)),
      m_path(std::move(path)),
      m_headerLength(static_cast<int64_t>(sizeof kMagic + sizeof(uint64_t) + m_path.size())) {}

PowerCutJournal::~PowerCutJournal() {
    close();
}

bool PowerCutJournal::ensureOpen() {
    if (m_fd >= 0) {
        return true;
    }
    // O_APPEND puts the next record at the new end after forgetChanges shortens the file; a kept
    // offset would leave a gap of zeros.
    m_fd = ::open(m_journalPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        return false;
    }
    struct stat status {};
    if (::fstat(m_fd, &status) != 0) {
        close();
        return false;
    }
    // Only an empty journal gets the header; a reopened one still holds unsynced changes.
    if (status.st_size == 0) {
        const uint64_t pathLength = m_path.size();
        if (!writeAll(kMagic, sizeof kMagic) || !writeAll(&pathLength, sizeof pathLength) ||
            !writeAll(m_path.data(), m_path.size())) {
            close();
            return false;
        }
    }
    return true;
}

bool PowerCutJournal::writeAll(const void* bytes, size_t length) {
    const char* at = static_cast<const char*>(bytes);
    while (length > 0) {
        const ssize_t written = ::write(m_fd, at, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        at += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

bool PowerCutJournal::recordWrite(int64_t offset, int64_t length, int64_t sizeBefore, const void* image,
                                  int64_t imageLength) {
    if (!ensureOpen()) {
        return false;
    }
    const ChangeHeader header{Kind::Write, {}, offset, length, sizeBefore, imageLength};
    return writeAll(&header, sizeof header) && writeAll(image, static_cast<size_t>(imageLength));
}

bool PowerCutJournal::recordTruncate(int64_t newSize, int64_t sizeBefore, int64_t imageLength) {
    if (!ensureOpen()) {
        return false;
    }
    // Exactly imageLength bytes must follow through appendImage before the next record, or its
    // header would be taken for image bytes.
    const ChangeHeader header{Kind::Truncate, {}, newSize, 0, sizeBefore, imageLength};
    return writeAll(&header, sizeof header);
}

bool PowerCutJournal::appendImage(const void* bytes, int64_t length) {
    return ensureOpen() && writeAll(bytes, static_cast<size_t>(length));
}

bool PowerCutJournal::forgetChanges() {
    // A sync covers the file's changes made through any handle, earlier ones that were closed included.
    return ensureOpen() && ::ftruncate(m_fd, m_headerLength) == 0;
}

void PowerCutJournal::discard() {
    close();
    ::unlink(m_journalPath.c_str());
}

void PowerCutJournal::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        // Lets a later record reopen the journal and makes a second close do nothing.
        m_fd = -1;
    }
}

}  // namespace station::testing
