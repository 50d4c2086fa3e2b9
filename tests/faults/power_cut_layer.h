#pragma once

namespace station::testing {

// The power cut layer is a shared library loaded into a program with LD_PRELOAD. It makes itself SQLite's default
// VFS, journals the before-image of every change to a database, its write-ahead log or its rollback journal until
// the change is synced, and does nothing when the folder for those journals is not named.

// The library, beside the programs in the build's bin folder.
inline constexpr char kPowerCutLibrary[] = "libstation_powercut.so";
// The folder the journals go to: one file per changed database file.
inline constexpr char kPowerCutFolderVariable[] = "STATION_POWERCUT_DIR";
// What the library writes to standard error once it is in place, so that a test can tell it ran.
inline constexpr char kPowerCutLayerOn[] = "power cut layer on";

}  // namespace station::testing
