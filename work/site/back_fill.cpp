#include "back_fill.h"

#include "status_words.h"
#include "terminal_logging.h"
#include "terminal_messages.h"

namespace station {

BackFill::BackFill(QString stationFolder, const Settings& settings, TerminalLink& link, ActivityLog& log,
                   QObject* parent)
    : QObject(parent), m_folder(std::move(stationFolder)), m_settings(settings), m_link(link), m_log(log) {
    connect(&m_link, &TerminalLink::logChunk, this, &BackFill::onChunk);
    connect(&m_link, &TerminalLink::logRead, this, &BackFill::onRead);
}

BackFill::~BackFill() = default;

void BackFill::onLinkUp() {
    if (isRunning()) {
        m_again = true;  // the running read may have broken off with the link it was on
        return;
    }
    start();
}

void BackFill::start() {
    m_again = false;
    m_entries = std::make_unique<DownloadedEntries>(m_folder, m_settings.unitId);
    if (Status opened = m_entries->open(false); !opened) {
        // Each live punch says when the store cannot take it; the next link up tries again.
        qCWarning(lcTerminal).noquote() << "back-fill skipped:" << describeStatus(opened);
        m_entries.reset();
        return;
    }
    m_readId = m_link.readLog();
}

void BackFill::onChunk(int readId, const QList<AttendanceLogEntry>& entries, int, int) {
    if (readId != m_readId || !m_entries) {
        return;
    }
    const int storedBefore = m_entries->outcome().entriesStored;
    m_entries->store(entries);
    if (!m_entries->outcome().storeStatus) {
        m_link.cancelReads();
    }
    if (m_entries->outcome().entriesStored > storedBefore) {
        emit rowsStored();
    }
}

void BackFill::onRead(const LogReadResult& result) {
    if (result.readId != m_readId || !m_entries) {
        return;
    }
    m_entries->finish(result.reachedEnd, result.cancelled, result.status);
    const DownloadOutcome outcome = m_entries->outcome();
    m_entries.reset();
    m_readId = 0;
    if (!result.status) {
        qCInfo(lcTerminal).noquote() << "back-fill broke off:" << describeTerminalStatus(result.status);
    }
    if (!outcome.storeStatus) {
        qCWarning(lcTerminal).noquote() << "back-fill could not store:" << describeStatus(outcome.storeStatus);
    }
    if (outcome.entriesStored > 0) {
        m_log.appendLogLine(
            QStringLiteral("%1 presensi dari Mesin FP yang belum tersimpan sudah diambil.").arg(outcome.entriesStored),
            true);
    }
    emit finished(outcome);
    if (m_again && !m_link.isStopping()) {
        start();
    }
}

}  // namespace station
