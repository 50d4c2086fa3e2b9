#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace station::testing {

// What undoing the journals of one power cut did.
struct PowerCutRestore {
    int files = 0;          // files that had unsynced changes
    int changesUndone = 0;  // changes taken back, whole or in part
    int changesKept = 0;    // changes a torn restore left whole
    int64_t bytesUndone = 0;
    std::string error;  // empty when every journal was applied
};

// To be called after the program that wrote under the power cut layer was killed and before anything opens its
// files again: takes back every change that no sync covered, as a power cut at that moment would, and removes the
// journals. With `tearing`, the disk is taken to have written back part of its cache, in any order: each 512-byte
// sector of an overwritten range keeps its new bytes or gets its old ones back at random, and each growth of a file
// is kept or undone at random, a later growth only together with the earlier ones (sizes reach the disk in order).
// A file whose unsynced changes include a truncation is restored whole in either mode. Journals are taken in name
// order, so that one seed gives one outcome.
PowerCutRestore restoreAfterPowerCut(const std::string& journalFolder, std::mt19937* tearing = nullptr);

}  // namespace station::testing
