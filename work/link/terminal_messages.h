#pragma once

#include "terminal_types.h"

#include <QString>

namespace station {

// Why a terminal operation did not go through, in the operator's words: what was refused and the terminal's
// reason, which address did not answer within how long, or that the link broke. Empty for Ok.
QString describeTerminalStatus(const TerminalStatus& status);

}  // namespace station
