#pragma once

#include "status.h"

#include <QString>

namespace station {

// The three values a station is configured with, each read once at start-up from its own scrambled file in the
// station folder.
struct Settings {
    QString unitId;      // skpd.txt: the organisation unit of this station
    QString serverHost;  // node1.txt: host (and optional ":port" or path) of the web service
    QString terminalIp;  // node2.txt: address of the fingerprint terminal
};

inline constexpr char kUnitIdFile[] = "skpd.txt";
inline constexpr char kServerHostFile[] = "node1.txt";
inline constexpr char kTerminalIpFile[] = "node2.txt";

// Decodes every byte of the file, in order; nothing is trimmed. Fails, naming the file, when it cannot be read or
// when a decoded code would leave 0..255.
StatusOr<QString> readSettingFile(const QString& folder, const QString& fileName);

// Reads unitId, serverHost and terminalIp, in that order; stops at the first file that fails.
StatusOr<Settings> loadSettings(const QString& folder);

}  // namespace station
