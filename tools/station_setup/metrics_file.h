#pragma once

#include "status.h"

#include <QByteArray>
#include <QString>

namespace station {

// Writes status's metrics where a monitoring job's command line says, which may be run as root: as a regular file
// only, replaced whole (a temporary file in the same folder, synced, then renamed over the name), readable by the
// collector's user (0644). Refused, with nothing written: a device, a FIFO, a folder or anything but a regular
// file (or a link) at the path, and a path that goes through a symbolic link owned by anyone but root or the
// caller, as the kernel's fs.protected_symlinks refuses to follow such links in shared folders. The folders of the
// path are held open while the file is written, so that none can be swapped for a link meanwhile.
Status writeMetricsFile(const QString& path, const QByteArray& text);

}  // namespace station
