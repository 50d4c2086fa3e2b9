#include "back_fill.h"

#include "status_words.h"
#include "terminal_logging.h"
#include "terminal_messages.h"

namespace station {

BackFill::BackFill(QString stationFolder, const Settings& settings, LogAccess& access, ActivityLog& log,
                   TerminalPlace place, QObject* parent)
    : QObject(parent),
      m_folder(std::move(stationFolder)),
      m_settings(settings),
      m_access(access),
      m_log(log),
      m_place(std::move(place)) {
    connect(&m_access, &LogAccess::backFillDue, this, &BackFill::start);
}

BackFill::BackFill(QString stationFolder, const Settings& settings, LogAccess& access, ActivityLog& log,
                   QObject* parent)
    : BackFill(std::move(stationFolder), settings, access, log, TerminalPlace::first(settings), parent) {}

BackFill::~BackFill() = default;

void BackFill::onLinkUp() {
    start();
}

void BackFill::start() {
    std::unique_ptr<LogRead> read = m_access.readForBackFill();
    if (!read) {
        return;  // the download reads, or a back-fill does and this one follows it
    }
    auto entries = std::make_unique<DownloadedEntries>(m_folder, m_settings.unitId);
    if (Status opened = entries->open(false); !opened) {
        // Each live punch says when the store cannot take it; the next link up tries again.
        qCWarning(lcTerminal).noquote() << "back-fill skipped:" << describeStatus(opened);
        return;
    }
    m_entries = std::move(entries);
    m_read = std::move(read);
    connect(m_read.get(), &LogRead::chunkReady, this, &BackFill::takeChunks);
    connect(m_read.get(), &LogRead::finished, this, &BackFill::onFinished);
    m_read->start();
}

// One chunk an offer: a live punch handed back meanwhile goes ahead of the next.
void BackFill::takeChunks() {
    if (m_read && m_read->hasChunk()) {
        const int storedBefore = m_entries->outcome().entriesStored;
        m_entries->store(m_read->takeChunk().entries);
        if (!m_entries->outcome().storeStatus) {
            m_read->cancel();
        }
        if (m_entries->outcome().entriesStored > storedBefore) {
            emit rowsStored();
        }
    }
}

void BackFill::onFinished(const LogReadResult& result) {
    m_entries->finish(result.reachedEnd, result.cancelled, result.status);
    const DownloadOutcome outcome = m_entries->outcome();
    m_entries.reset();
    // Let go from the event loop, not from inside its own signal; the log's owner starts a back-fill asked for
    // meanwhile then.
    m_read.release()->deleteLater();
    if (!result.status) {
        qCInfo(lcTerminal).noquote() << "back-fill of" << m_place.terminal.address
                                     << "broke off:" << describeTerminalStatus(result.status);
    }
    if (!outcome.storeStatus) {
        qCWarning(lcTerminal).noquote() << "back-fill could not store:" << describeStatus(outcome.storeStatus);
    }
    if (outcome.entriesStored > 0) {
        const QString terminal =
            m_place.named ? QStringLiteral("Mesin FP ") + m_place.terminal.label() : QStringLiteral("Mesin FP");
        m_log.appendLogLine(QStringLiteral("%1 presensi dari %2 yang belum tersimpan sudah diambil.")
                                .arg(outcome.entriesStored)
                                .arg(terminal),
                            true);
    }
    // A terminal that hands out more than its log holds is at fault itself: the operator is told, since the next
    // link up reads the same.
    if (result.status.cause() == TerminalStatus::Cause::MoreThanAnnounced ||
        result.status.cause() == TerminalStatus::Cause::MoreThanBound) {
        m_log.appendTroubleLine(QStringLiteral("Presensi dari Mesin FP tidak diambil seluruhnya: %1. Presensi yang "
                                               "sudah diambil tetap tersimpan; periksa Mesin FP.")
                                    .arg(describeTerminalStatus(result.status)),
                                true);
    }
    emit finished(outcome);
}

}  // namespace station
