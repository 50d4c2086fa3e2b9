#pragma once

class QWidget;

namespace station {

// SIGINT and SIGTERM close the window, so that they run the same unload as its close button: the signal handler
// only writes to a pipe, which the window's thread reads. Once per process.
void closeOnTerminationSignals(QWidget& window);

}  // namespace station
