/*
 * Hands out reads of one terminal's log and takes the destruction of a read as its release, so a
 * reader makes no separate call when done. Both request methods go through hold, which ties the
 * read's end to letGo.
 */
#include "log_access.h"

#include <QMetaObject>

namespace station {

LogAccess::LogAccess(TerminalLink& link, QObject* parent) : QObject(parent), m_link(link) {}

LogAccess::~LogAccess() = default;

std::unique_ptr<LogRead> LogAccess::readForDownload() {
    if (m_holder == Holder::BackFill && m_heldRead) {
        m_heldRead->cancel();
    }
    m_backFillDue = false;
    return hold(Holder::Download);
}

std::unique_ptr<LogRead> LogAccess::readForBackFill() {
    switch (m_holder) {
        case Holder::Download:
            return nullptr;
        case Holder::BackFill:
            m_backFillDue = true;
            return nullptr;
        case Holder::None:
            break;
    }
    return hold(Holder::BackFill);
}

std::unique_ptr<LogRead> LogAccess::hold(Holder holder) {
    std::unique_ptr<LogRead> read = m_link.newLogRead();
    m_holder = holder;
    m_heldRead = read.get();
    // Replacing the pointer here keeps an overtaken back-fill, destroyed later, from freeing the
    // log under the download.
    m_held = read.get();
    // The captured address is only compared in letGo, never dereferenced: destroyed is emitted
    // from the QObject destructor, when the LogRead part is gone.
    connect(read.get(), &QObject::destroyed, this, [this, held = read.get()] { letGo(held); });
    return read;
}

void LogAccess::letGo(const LogRead* read) {
    if (read != m_held) {
        return;  // a back-fill's read that gave way to the download
    }
    m_holder = Holder::None;
    m_heldRead = nullptr;
    m_held = nullptr;
    if (m_backFillDue && !m_link.isStopping()) {
        m_backFillDue = false;
        // From the event loop: the holder lets go from inside its own handlers.
        QMetaObject::invokeMethod(
            this, [this] { emit backFillDue(); }, Qt::QueuedConnection);
    }
}

}  // namespace station
