#include "roster_refresh.h"

#include "server_logging.h"
#include "status_words.h"
#include "store.h"

namespace station {

RosterRefresh::RosterRefresh(QString stationFolder, ServerClient& client, IndicatorView& indicators,
                             OperatorPrompt& prompt, ActivityLog& log)
    : m_stationFolder(std::move(stationFolder)),
      m_client(client),
      m_indicators(indicators),
      m_prompt(prompt),
      m_log(log) {}

void RosterRefresh::refreshRoster() {
    if (!m_prompt.ask(QStringLiteral("Perbaharui data Pegawai ?"))) {
        return;
    }
    if (m_indicators.shownState().server.reach == Reach::Up) {
        replaceRoster();
    } else {
        m_prompt.inform(QStringLiteral("KONEKSI KE SERVER BELUM TERSAMBUNG"));
    }
    m_log.focusActivityLog();
}

void RosterRefresh::replaceRoster() {
    StatusOr<RosterReading> reading = m_client.fetchRoster();
    if (!reading) {
        m_prompt.inform(QStringLiteral("Data Pegawai tidak dapat diambil: %1. Data lama tetap dipakai.")
                            .arg(describeStatus(reading.status())));
        return;
    }
    if (reading->tooLarge) {
        m_prompt.inform(QStringLiteral("Data Pegawai dari server terlalu besar (lebih dari %1 pegawai atau %2 MB), "
                                       "data lama tetap dipakai.")
                            .arg(kMaxRosterItems)
                            .arg(kMaxRosterBytes / (qsizetype{1024} * 1024)));
        return;
    }
    if (!reading->wellFormed) {
        m_prompt.inform(QStringLiteral("Data Pegawai dari server tidak terbaca, data lama tetap dipakai."));
        return;
    }
    // No item that names a finger_id gives a name to no punch: a page of empty items is no roster.
    if (!reading->holdsRoster()) {
        m_prompt.inform(QStringLiteral("Server tidak mengirim data Pegawai, data lama tetap dipakai."));
        return;
    }
    StatusOr<std::unique_ptr<Store>> store = Store::openStore(m_stationFolder);
    Status replaced = store ? (*store)->replaceRoster(reading->entries) : store.status();
    if (!replaced) {
        qCWarning(lcServer).noquote() << "roster not replaced:" << describeStatus(replaced);
        m_prompt.inform(QStringLiteral("Data Pegawai tidak dapat disimpan (%1). Data lama tetap dipakai.")
                            .arg(describeStatus(replaced)));
        return;
    }
    qCInfo(lcServer) << "roster replaced with" << reading->entries.size() << "entries";
    if (m_onReplaced) {
        m_onReplaced(reading->entries.size());
    }
    m_prompt.inform(QStringLiteral("Data Pegawai Sudah Diperrbaharui"));
}

}  // namespace station
