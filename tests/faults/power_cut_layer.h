#pragma once

namespace station::testing {

// The power cut layer is a shared library loaded into a program with LD_PRELOAD. It makes itself SQLite's default
// VFS, journals the before-image of every change to a database, its write-ahead log or its rollback journal until
// the change is synced, and does nothing when the folder for those journals is not named.

// The library, beside the programs in the build's bin folder.
inline constexpr char kPowerCutLibrary[] = "libstation_powercut.so";
// The folder the journals go to: one file per changed database file.
inline constexpr char kPowerCutFolderVariable[] = "STATION_POWERCUT_DIR";
// A file in that folder holding a number N asks for a cut inside the program's writes: once the layer has seen
// the file, it lets N more writes, truncations and syncs of the files it journals through and kills its own
// process (SIGKILL) just before the next one. Removed by the test, not by the layer.
inline constexpr char kPowerCutTriggerFile[] = "cut";
// What the library writes to standard error once it is in place, so that a test can tell it ran.
inline constexpr char kPowerCutLayerOn[] = "power cut layer on";

}  // namespace station::testing
