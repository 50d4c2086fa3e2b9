// The operator's words for why the terminal ended a link, compared whole.

#include "terminal_messages.h"

#include <gtest/gtest.h>

namespace station {
namespace {

TEST(TerminalMessages, EveryReasonForALostLinkHasItsOwnWords) {
    const struct {
        DisconnectReason reason;
        const char* words;
    } cases[] = {
        {DisconnectReason::NoGoodbye, "koneksi ke Mesin FP terputus tanpa pemberitahuan"},
        {DisconnectReason::NotGiven, "Mesin FP memutus koneksi tanpa menyebut alasannya"},
        {DisconnectReason::ReplacedByAnotherClient,
         "Mesin FP memutus koneksi karena komputer lain tersambung ke mesin itu; pastikan hanya stasiun ini yang "
         "memakai alamat Mesin FP tersebut"},
        {DisconnectReason::ShuttingDown, "Mesin FP memutus koneksi karena sedang dimatikan atau dinyalakan ulang"},
        {DisconnectReason::Idle, "Mesin FP memutus koneksi yang terlalu lama tidak dipakai"},
        {DisconnectReason::ProtocolError, "Mesin FP memutus koneksi karena tidak mengerti data yang dikirim stasiun"},
        // A reason of a newer terminal: its number, for whoever looks into it.
        {static_cast<DisconnectReason>(77), "Mesin FP memutus koneksi (alasan 77)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describeDisconnectReason(c.reason), QString::fromUtf8(c.words)) << static_cast<int>(c.reason);
    }
}

}  // namespace
}  // namespace station
