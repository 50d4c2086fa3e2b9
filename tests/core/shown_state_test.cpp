#include "shown_state.h"

#include "fake_clock.h"

#include <QList>

#include <gtest/gtest.h>

namespace station {
namespace {

PeerState reached(Reach reach) {
    PeerState peer;
    peer.reach = reach;
    return peer;
}

class ShownStateTest : public ::testing::Test {
protected:
    ShownStateTest() {
        QObject::connect(&shown, &ShownState::repainted, [this](const StationState& before, const StationState& now) {
            repaints.append({before, now});
        });
        QObject::connect(&shown, &ShownState::linkShownUp, [this](int terminal) {
            ++linksShownUp;
            terminalsShownUp.append(terminal);
        });
        live.reset();
    }

    FakeClock clock;
    LiveState live{clock};
    ShownState shown{live};
    QList<std::pair<StationState, StationState>> repaints;
    int linksShownUp = 0;
    QList<int> terminalsShownUp;
};

// Between two repaints the handlers see the state of the last one, whatever the live state went through.
TEST_F(ShownStateTest, ARepaintShowsTheLiveStateAndNothingShowsBetweenRepaints) {
    shown.repaintIndicators();
    const StationState start = shown.shownState();
    live.setTerminal(0, reached(Reach::Down));
    live.setServer(reached(Reach::Down));
    live.setTerminal(0, reached(Reach::Up));
    EXPECT_EQ(shown.shownState(), start);

    shown.repaintIndicators();
    EXPECT_EQ(shown.shownState(), live.state());
    shown.repaintIndicators();  // nothing changed: the boxes are painted again all the same
    ASSERT_EQ(repaints.size(), 3);
    EXPECT_EQ(repaints[1].first, start);
    EXPECT_EQ(repaints[1].second, live.state());
    EXPECT_EQ(repaints[2].first, repaints[2].second);
    EXPECT_EQ(linksShownUp, 0);
}

// The supervision writes the link made to the live state once; the indicators show it at once, the rest of the
// state still as of the last repaint. A link lost waits for the repaint, as every other change.
TEST_F(ShownStateTest, ALinkMadeShowsAtOnceALinkLostAtTheNextRepaint) {
    shown.repaintIndicators();
    live.setTerminal(0, reached(Reach::Up));
    live.setTerminalLinkUp(0, true);
    EXPECT_EQ(linksShownUp, 1);
    EXPECT_TRUE(shown.shownState().terminals[0].linkUp);
    EXPECT_EQ(shown.shownState().terminals[0].reach.reach, Reach::Unknown);
    EXPECT_EQ(repaints.size(), 1) << "a link made is no repaint";

    live.setServer(reached(Reach::Up));  // another change while the link shows up: nothing more shows
    live.setTerminalLinkUp(0, false);
    EXPECT_TRUE(shown.shownState().terminals[0].linkUp);
    shown.repaintIndicators();
    EXPECT_FALSE(shown.shownState().terminals[0].linkUp);
    EXPECT_EQ(shown.shownState(), live.state());

    clock.advance(std::chrono::seconds(5));
    live.setTerminalLinkUp(0, true);
    EXPECT_EQ(linksShownUp, 2);
    EXPECT_EQ(shown.shownState().terminals[0].linkSince, repaints.last().second.terminals[0].linkSince)
        << "only the link itself shows early";
}

// Each terminal is its own entry: a check or a link of one leaves the others as they are, its link made shows at
// once for it alone, and the station answers (every terminal) or is linked (every link) only when all are.
TEST_F(ShownStateTest, EachTerminalHasItsOwnEntry) {
    live.reset(3);
    shown.repaintIndicators();
    ASSERT_EQ(shown.shownState().terminals.size(), 3);
    const QDateTime start = clock.now();
    clock.advance(std::chrono::seconds(7));
    live.setTerminal(1, reached(Reach::Up));
    live.setTerminalLinkUp(1, true);
    EXPECT_EQ(terminalsShownUp, QList<int>{1});
    EXPECT_TRUE(shown.shownState().terminals[1].linkUp);
    EXPECT_FALSE(shown.shownState().terminals[0].linkUp);
    EXPECT_FALSE(shown.shownState().terminals[2].linkUp);

    const StationState state = live.state();
    EXPECT_EQ(state.terminals[0].reach.reach, Reach::Unknown);
    EXPECT_EQ(state.terminals[1].reach.since, clock.now());
    EXPECT_EQ(state.terminals[1].linkSince, clock.now());
    EXPECT_EQ(state.terminals[2].linkSince, start) << "down since the start";
    EXPECT_FALSE(state.everyTerminalAnswers());
    EXPECT_FALSE(state.everyLinkUp());

    // A terminal beyond the station's is nobody's: nothing changes.
    live.setTerminal(3, reached(Reach::Up));
    live.setTerminalLinkUp(-1, true);
    EXPECT_EQ(live.state(), state);

    for (int terminal : {0, 2}) {
        live.setTerminal(terminal, reached(Reach::Up));
        live.setTerminalLinkUp(terminal, true);
    }
    EXPECT_TRUE(live.state().everyTerminalAnswers());
    EXPECT_TRUE(live.state().everyLinkUp());
    EXPECT_EQ(terminalsShownUp, (QList<int>{1, 0, 2}));
}

}  // namespace
}  // namespace station
