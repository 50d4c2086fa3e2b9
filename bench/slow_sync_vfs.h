#pragma once

#include <QString>

#include <chrono>

namespace station::bench {

// A disk whose syncs are slow, for the workloads that must hold on one: an SQLite VFS over the default one, made
// the default once installed, that adds a delay to every sync of a file it opened (the database and its log alike)
// and times them. The delay is zero until set, so the rest of the process goes on as before.
namespace slow_sync {

void install();
void setExtraDelay(std::chrono::microseconds delay);
// The syncs through the VFS since the last reset, and their mean time in milliseconds.
void resetFigures();
int syncs();
double meanSyncMs();

}  // namespace slow_sync

// The disk's own sync latency where the folder is: the median of a 4 KiB write and fdatasync, in milliseconds.
double measureSyncLatencyMs(const QString& folder, int samples = 200);

}  // namespace station::bench
