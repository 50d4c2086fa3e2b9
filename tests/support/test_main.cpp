#include <QApplication>

#include <gtest/gtest.h>

#include <csignal>

// One main for every test binary: window tests need a QApplication, and nothing may need a display.
int main(int argc, char** argv) {
    // The stations the tests start keep their summary and metrics out of the user's runtime folder: one that is to
    // export is given its folder.
    qunsetenv("XDG_RUNTIME_DIR");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
