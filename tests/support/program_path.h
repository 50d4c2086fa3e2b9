#pragma once

#include <QString>

namespace station::testing {

// Path of one of the project's programs: in STATION_BIN_DIR when that is set (CTest sets it), else beside the
// running binary, since every executable of the build lands in the same bin folder.
QString programPath(const QString& name);

}  // namespace station::testing
