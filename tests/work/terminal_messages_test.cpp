// The operator's words for why the terminal ended a link.

#include "terminal_messages.h"

#include <QSet>

#include <gtest/gtest.h>

namespace station {
namespace {

TEST(TerminalMessages, EveryReasonForALostLinkHasWordsOfItsOwn) {
    const DisconnectReason known[] = {
        DisconnectReason::NoGoodbye,    DisconnectReason::NotGiven, DisconnectReason::ReplacedByAnotherClient,
        DisconnectReason::ShuttingDown, DisconnectReason::Idle,     DisconnectReason::ProtocolError};
    QSet<QString> seen;
    for (DisconnectReason reason : known) {
        const QString text = describeDisconnectReason(reason);
        SCOPED_TRACE(static_cast<int>(reason));
        EXPECT_TRUE(text.contains(QStringLiteral("Mesin FP"))) << text.toStdString();
        EXPECT_FALSE(text.endsWith(u'.')) << "joins the station's other texts mid-sentence";
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), static_cast<qsizetype>(std::size(known))) << "two reasons read alike";
    // The one a person can mend says what to do.
    EXPECT_TRUE(
        describeDisconnectReason(DisconnectReason::ReplacedByAnotherClient).contains(QStringLiteral("komputer lain")));
    EXPECT_TRUE(
        describeDisconnectReason(DisconnectReason::ReplacedByAnotherClient).contains(QStringLiteral("pastikan")));
}

TEST(TerminalMessages, AReasonOfANewerTerminalIsToldByItsNumber) {
    const QString text = describeDisconnectReason(static_cast<DisconnectReason>(77));
    EXPECT_TRUE(text.contains(QStringLiteral("77"))) << text.toStdString();
    EXPECT_NE(text, describeDisconnectReason(static_cast<DisconnectReason>(78)));
}

}  // namespace
}  // namespace station
