/*
 * Defines the terminal link's logging category under the name "station.terminal".
 */
#include "terminal_logging.h"

namespace station {

Q_LOGGING_CATEGORY(lcTerminal, "station.terminal")

}  // namespace station
