#include "terminal_messages.h"

#include "terminal_protocol.h"

#include <QLocale>

namespace station {
namespace {

using Cause = TerminalStatus::Cause;

QString secondsText(std::chrono::milliseconds bound) {
    return QLocale(QLocale::Indonesian).toString(static_cast<double>(bound.count()) / 1000.0);
}

QString operationText(TerminalOperation operation) {
    switch (operation) {
        case TerminalOperation::Connect:
            return QStringLiteral("koneksi");
        case TerminalOperation::Disconnect:
            return QStringLiteral("pemutusan koneksi");
        case TerminalOperation::LoadLog:
            return QStringLiteral("membuka log presensi");
        case TerminalOperation::FetchLog:
            return QStringLiteral("mengirim log presensi");
        case TerminalOperation::ClearLog:
            return QStringLiteral("menghapus log presensi");
        case TerminalOperation::SetClock:
            return QStringLiteral("pengaturan jam");
        case TerminalOperation::ReadClock:
            return QStringLiteral("pembacaan jam");
        case TerminalOperation::ArmEvents:
            return QStringLiteral("pengiriman presensi langsung");
    }
    return {};
}

QString reasonText(int replyCode) {
    switch (static_cast<protocol::ReplyStatus>(replyCode)) {
        case protocol::ReplyStatus::Ok:
            break;
        case protocol::ReplyStatus::UnknownTerminal:
            return QStringLiteral("nomor mesin tidak dikenal");
        case protocol::ReplyStatus::BadArgument:
            return QStringLiteral("nilai di luar batas");
        case protocol::ReplyStatus::StaleSnapshot:
            return QStringLiteral("log presensi sudah berubah sejak dibuka");
        case protocol::ReplyStatus::Unsupported:
            return QStringLiteral("perintah tidak dikenal");
    }
    return QStringLiteral("kode %1").arg(replyCode);
}

}  // namespace

QString describeTerminalStatus(const TerminalStatus& status) {
    switch (status.cause()) {
        case Cause::None:
            return {};
        case Cause::TerminalSaidNo:
            return QStringLiteral("Mesin FP menolak %1 (%2)")
                .arg(operationText(status.operation()), reasonText(status.replyCode()));
        case Cause::PortOutOfRange:
            return QStringLiteral("port %1 di luar batas").arg(status.port());
        case Cause::LogNotLoaded:
            return QStringLiteral("log presensi belum dibuka");
        case Cause::LogNotReadToEnd:
            return QStringLiteral("log presensi belum dibaca sampai akhir, tidak ada yang dihapus");
        case Cause::MoreThanAnnounced:
            return QStringLiteral(
                       "Mesin FP mengirim lebih banyak presensi daripada %1 yang disebutkannya ada di lognya, "
                       "pembacaan dihentikan")
                .arg(QLocale(QLocale::Indonesian).toString(status.entries()));
        case Cause::MoreThanBound:
            return QStringLiteral("Mesin FP mengirim lebih dari %1 presensi dalam satu pembacaan, pembacaan dihentikan")
                .arg(QLocale(QLocale::Indonesian).toString(status.entries()));
        case Cause::Silent:
            return QStringLiteral("Mesin FP tidak menjawab dalam %1 detik, koneksi diputus")
                .arg(secondsText(status.bound()));
        case Cause::AddressSilent:
            return QStringLiteral("alamat Mesin FP %1 tidak terjawab dalam %2 detik")
                .arg(status.address(), secondsText(status.bound()));
        case Cause::ConnectSilent:
            return QStringLiteral("Mesin FP %1 tidak menjawab dalam %2 detik")
                .arg(status.address(), secondsText(status.bound()));
        case Cause::NotConnected:
            return QStringLiteral("belum ada koneksi ke Mesin FP");
        case Cause::LinkLost:
            return QStringLiteral("koneksi ke Mesin FP terputus");
        case Cause::Garbled:
            return QStringLiteral("Mesin FP mengirim data yang rusak, koneksi diputus");
        case Cause::AddressNotFound:
            return QStringLiteral("alamat Mesin FP %1 tidak ditemukan").arg(status.address());
        case Cause::ConnectionRefused:
            return QStringLiteral("Mesin FP %1 menolak koneksi").arg(status.address());
        case Cause::Unreachable:
            return QStringLiteral("Mesin FP %1 tidak dapat dihubungi").arg(status.address());
        case Cause::NothingRead:
            return QStringLiteral("log presensi Mesin FP belum dibaca");
        case Cause::Stopped:
            return QStringLiteral("stasiun sedang berhenti");
    }
    return {};
}

QString describeDisconnectReason(DisconnectReason reason) {
    switch (reason) {
        case DisconnectReason::NoGoodbye:
            return QStringLiteral("koneksi ke Mesin FP terputus tanpa pemberitahuan");
        case DisconnectReason::NotGiven:
            return QStringLiteral("Mesin FP memutus koneksi tanpa menyebut alasannya");
        case DisconnectReason::ReplacedByAnotherClient:
            return QStringLiteral(
                "Mesin FP memutus koneksi karena komputer lain tersambung ke mesin itu; pastikan hanya stasiun ini "
                "yang memakai alamat Mesin FP tersebut");
        case DisconnectReason::ShuttingDown:
            return QStringLiteral("Mesin FP memutus koneksi karena sedang dimatikan atau dinyalakan ulang");
        case DisconnectReason::Idle:
            return QStringLiteral("Mesin FP memutus koneksi yang terlalu lama tidak dipakai");
        case DisconnectReason::ProtocolError:
            return QStringLiteral("Mesin FP memutus koneksi karena tidak mengerti data yang dikirim stasiun");
    }
    // A reason of a newer terminal: its number, for whoever looks into it.
    return QStringLiteral("Mesin FP memutus koneksi (alasan %1)").arg(static_cast<qint32>(reason));
}

}  // namespace station
