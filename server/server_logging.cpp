/*
 * Defines the one logging category that the header declares for others.
 */
#include "server_logging.h"

namespace station {

Q_LOGGING_CATEGORY(lcServer, "station.server")

}  // namespace station
