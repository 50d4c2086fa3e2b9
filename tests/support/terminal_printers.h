/*
 * Lets GoogleTest print terminal results as words instead of raw bytes or numbers; PrintTo builds
 * on the Code operator below.
 */
#pragma once

#include "terminal_types.h"

#include <ostream>

namespace station {

// Readable failure output for terminal results in GoogleTest assertions.
inline std::ostream& operator<<(std::ostream& os, TerminalStatus::Code code) {
    // Indexed by the enumerator's value without a bounds check, so names must follow the enum's
    // order.
    static const char* const kNames[] = {"Ok", "Refused", "NoReply", "NoLink"};
    return os << kNames[static_cast<int>(code)];
}

inline void PrintTo(const TerminalStatus& status, std::ostream* os) {
    *os << status.code();
    // An ok status prints its code alone.
    if (!status.isOk()) {
        *os << " cause " << static_cast<int>(status.cause());
        if (!status.address().isEmpty()) {
            *os << " address \"" << status.address().toStdString() << '"';
        }
    }
}

inline std::ostream& operator<<(std::ostream& os, NextEntry next) {
    // Same rule: keep this in step with NextEntry.
    static const char* const kNames[] = {"Entry", "EndOfLog", "Failed"};
    return os << kNames[static_cast<int>(next)];
}

}  // namespace station
