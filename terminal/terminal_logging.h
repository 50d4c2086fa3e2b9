#pragma once

#include <QLoggingCategory>

namespace station {

// Developer diagnostics of the terminal link: connects, time-outs, protocol faults, punches that were not stored.
Q_DECLARE_LOGGING_CATEGORY(lcTerminal)

}  // namespace station
