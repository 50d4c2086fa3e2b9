/*
 * Fetches the employee list from the server when the operator confirms, and puts it in place of
 * the stored one if the reply is usable. The click starts a request and returns; the reply comes
 * back later to a handler on the same thread, which closes the progress view, tries the
 * replacement and tells the operator the result. A running flag spans the time between the two, so
 * a second click in between does nothing.
 */
#include "roster_refresh.h"

#include "server_logging.h"
#include "status_words.h"
#include "store.h"

#include <QLocale>

namespace station {
namespace {

const QString kReplaced = QStringLiteral("Data Pegawai Sudah Diperrbaharui");

}  // namespace

RosterRefresh::RosterRefresh(QString stationFolder, ServerRequests& requests, IndicatorView& indicators,
                             OperatorPrompt& prompt, ProgressView& progress, ActivityLog& log, QObject* parent)
    : QObject(parent),
      m_stationFolder(std::move(stationFolder)),
      m_requests(requests),
      m_indicators(indicators),
      m_prompt(prompt),
      m_progress(progress),
      m_log(log) {}

void RosterRefresh::refreshRoster() {
    if (m_running || !m_prompt.ask(QStringLiteral("Perbaharui data Pegawai ?"))) {
        return;
    }
    // Judged by the state the indicators show, with no new check of the server; a reach still
    // Unknown is refused just as Down is.
    if (m_indicators.shownState().server.reach != Reach::Up) {
        m_prompt.inform(QStringLiteral("KONEKSI KE SERVER BELUM TERSAMBUNG"));
        m_log.focusActivityLog();
        emit finished();
        return;
    }
    if (!m_requests.fetchRoster([this](const StatusOr<RosterReading>& reading) { onReply(reading); })) {
        // The clock sync's request to the server still goes; this one would only wait behind it.
        conclude(
            QStringLiteral("Permintaan lain ke server masih berjalan, data Pegawai belum diambil. Silakan "
                           "ulangi sebentar lagi."));
        return;
    }
    // Set once the request has been taken; the refusals above leave it false, so the operator can
    // ask again at once.
    m_running = true;
    // The cancel ends neither the view nor the run here: the reply still arrives, as a Stopped
    // status, and onReply clears both.
    m_progress.begin(QStringLiteral("Mengambil data Pegawai dari server..."), [this] { m_requests.cancel(); });
}

void RosterRefresh::onReply(const StatusOr<RosterReading>& reading) {
    m_running = false;
    m_progress.end();
    // Stays -1 unless replaceRoster gets to the end of its success path, so the activity line
    // below tells of a stored roster, not of one merely received.
    qsizetype employees = -1;
    const QString message = replaceRoster(reading, employees);
    m_prompt.inform(message);
    if (employees >= 0) {
        // The box keeps its own words; the count comes after it, where the operator reads on.
        m_log.appendLogLine(QStringLiteral("Data Pegawai diperbaharui dari server: %1 pegawai.")
                                .arg(QLocale(QLocale::Indonesian).toString(employees)),
                            true);
    }
    m_log.focusActivityLog();
    emit finished();
}

QString RosterRefresh::replaceRoster(const StatusOr<RosterReading>& reading, qsizetype& employees) {
    if (!reading) {
        if (reading.status().isStopped()) {
            return QStringLiteral("Pengambilan data Pegawai dibatalkan, data lama tetap dipakai.");
        }
        return QStringLiteral("Data Pegawai tidak dapat diambil: %1. Data lama tetap dipakai.")
            .arg(describeStatus(reading.status()));
    }
    // Tested before wellFormed, so an oversized reply is told as such whatever that flag says. The
    // byte limit is shown in whole units of 1048576, rounded down: 1572864 would read 1.
    if (reading->tooLarge) {
        return QStringLiteral(
                   "Data Pegawai dari server terlalu besar (lebih dari %1 pegawai atau %2 MB), data lama tetap "
                   "dipakai.")
            .arg(kMaxRosterItems)
            .arg(kMaxRosterBytes / (qsizetype{1024} * 1024));
    }
    if (!reading->wellFormed) {
        return QStringLiteral("Data Pegawai dari server tidak terbaca, data lama tetap dipakai.");
    }
    // No item that names a finger_id gives a name to no punch: a page of empty items is no roster.
    if (!reading->holdsRoster()) {
        return QStringLiteral("Server tidak mengirim data Pegawai, data lama tetap dipakai.");
    }
    // Opened after the reply has passed every check, and held until this method returns. A failure
    // to open and a failure to replace end in the same status, so one branch tells both.
    StatusOr<std::unique_ptr<Store>> store = Store::openStore(m_stationFolder);
    Status replaced = store ? (*store)->replaceRoster(reading->entries) : store.status();
    if (!replaced) {
        qCWarning(lcServer).noquote() << "roster not replaced:" << describeStatus(replaced);
        return QStringLiteral("Data Pegawai tidak dapat disimpan (%1). Data lama tetap dipakai.")
            .arg(describeStatus(replaced));
    }
    qCInfo(lcServer) << "roster replaced with" << reading->entries.size() << "entries";
    employees = reading->entries.size();
    // Runs before the operator is told, while onReply still waits for the message.
    if (m_onReplaced) {
        m_onReplaced(employees);
    }
    return kReplaced;
}

void RosterRefresh::conclude(const QString& message) {
    m_prompt.inform(message);
    m_log.focusActivityLog();
    emit finished();
}

}  // namespace station
