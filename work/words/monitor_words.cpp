/*
 * Turns the result of a reachability check into the Indonesian text for an indicator. note() hands
 * the result to describeCheck, which picks one sentence by outcome and puts the time of the check
 * above it, while icmpRefused() is fixed text that depends on no result. No state is kept between
 * calls.
 */
#include "monitor_words.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>

namespace station {

QString describeCheck(const CheckResult& result) {
    QString what;
    switch (result.outcome) {
        case CheckResult::Outcome::Answered:
            what = QStringLiteral("Menjawab ping dalam %1 ms.").arg(result.roundTripMs);
            break;
        case CheckResult::Outcome::NotResolved:
            // An empty host means there was no name to look up, so the note points at the settings
            // and not at the name service.
            what = result.host.isEmpty() ? QStringLiteral("Alamat belum diisi di pengaturan stasiun.")
                                         : QStringLiteral(
                                               "Nama %1 tidak dapat ditemukan (layanan nama tidak menjawab atau nama "
                                               "tidak dikenal).")
                                               .arg(result.host);
            break;
        case CheckResult::Outcome::NoAnswer:
            if (result.icmpRefused()) {
                what = QStringLiteral(
                           "Sistem menolak ping (soket ICMP) untuk program ini.\nPerbaikan: sudo setcap "
                           "cap_net_raw+ep %1")
                           .arg(QCoreApplication::applicationFilePath());
            } else if (result.reason == kPingReasonNoReply && result.systemError == ETIMEDOUT) {
                // Integer division gives whole seconds: 1000 ms reads 1, and 1500 ms would read 1
                // too.
                what = QStringLiteral("Tidak ada jawaban ping dalam %1 detik.")
                           .arg(ReachabilityMonitor::kProbeTimeoutMs / 1000);
            } else {
                what = QStringLiteral("Ping gagal: %1.").arg(QString::fromLocal8Bit(std::strerror(result.systemError)));
            }
            break;
    }
    // Both values go in by one arg call, so a "%2" inside the time or the sentence is not taken
    // for a place marker.
    return QStringLiteral("Pemeriksaan terakhir: %1\n%2")
        .arg(result.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), what);
}

QString MonitorWords::note(const CheckResult& result) const {
    return describeCheck(result);
}

QString MonitorWords::icmpRefused() const {
    return QStringLiteral(
        "Stasiun tidak dapat mengirim ping: sistem menolak soket ICMP. Indikator terminal dan server akan tetap "
        "merah, sehingga mesin tidak disambungkan dan presensi tidak dikirim ke server. Perbaikan: izinkan grup "
        "pengguna stasiun di sysctl net.ipv4.ping_group_range, atau beri program kemampuan cap_net_raw (setcap "
        "cap_net_raw+ep).");
}

}  // namespace station
