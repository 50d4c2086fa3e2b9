#include "indicator_words.h"

#include "text.h"

namespace station {
namespace {

const QString kConnected = QStringLiteral("tersambung");
const QString kError = QStringLiteral("ERROR");

}  // namespace

QString terminalReachabilityWord(const PeerState& terminal) {
    switch (terminal.reach) {
        case Reach::Unknown:
            return kError;
        case Reach::Up:
            return kConnected;
        case Reach::Down:
            break;
    }
    return terminal.startupCheck || terminal.failure == PeerState::Failure::NotResolved ? QStringLiteral("ping ERROR")
                                                                                        : kError;
}

QString serverReachabilityWord(const PeerState& server) {
    switch (server.reach) {
        case Reach::Unknown:
            return kError;
        case Reach::Up:
            return kConnected;
        case Reach::Down:
            break;
    }
    return QStringLiteral("error");
}

QString linkStateWord(bool linkUp) {
    return linkUp ? QStringLiteral("TERSAMBUNG") : kError;
}

bool isConnectedWord(const QString& text) {
    return trimSpaces(text).toUpper() == QStringLiteral("TERSAMBUNG");
}

}  // namespace station
