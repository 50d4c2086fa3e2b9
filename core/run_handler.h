#pragma once

#include "log_box.h"

#include <functional>

namespace station {

// Runs the handler of a click or a tick, if there is one. A handler that fails unexpectedly must not take the
// station down, since the punches still come in: its failure goes to the developer's log and, in one line, to the
// activity log, and the station goes on.
void runHandler(const std::function<void()>& handler, ActivityLog& log);

}  // namespace station
