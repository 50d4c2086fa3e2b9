#pragma once

#include "terminal_types.h"

#include <QString>

namespace station {

// Why a terminal operation did not go through, in the operator's words: what was refused and the terminal's
// reason, which address did not answer within how long, or that the link broke. Empty for Ok.
QString describeTerminalStatus(const TerminalStatus& status);

// Why the terminal ended a link, in the operator's words: the terminal's own reason when it gave one, and what to
// do where a person can help. Never empty.
QString describeDisconnectReason(DisconnectReason reason);

}  // namespace station
