#pragma once

#include "status.h"

#include <QString>

namespace station {

inline constexpr char kStationLockFile[] = "station.lock";

// Who holds a station folder's lock, as far as can be seen without taking it.
struct LockHolder {
    bool held = false;
    qint64 pid = 0;  // the PID the lock file names while it is held; 0 when it names none
};

// The lock that lets one program at a time work on a station folder (the station, or station-setup's download).
// The kernel decides: an open-file-description lock on station.lock, released when the holder closes it or dies,
// so a file left behind by a crash, a power cut or another machine never blocks anyone. The PID written into the
// file is only for messages, and only believed while the lock is held.
class StationLock {
public:
    enum class State { Locked, HeldElsewhere, Failed };

    // Takes the folder's lock without waiting.
    static StationLock tryLock(const QString& folder);
    // Tests the lock without taking it; never creates or writes the file. A missing file is not held.
    static StatusOr<LockHolder> inspect(const QString& folder);

    StationLock(StationLock&& other) noexcept;
    StationLock& operator=(StationLock&& other) noexcept;
    StationLock(const StationLock&) = delete;
    StationLock& operator=(const StationLock&) = delete;
    ~StationLock();

    State state() const { return m_state; }
    bool isLocked() const { return m_state == State::Locked; }
    // HeldElsewhere: the holder's PID as its file names it, 0 when the file does not (yet) say.
    qint64 holderPid() const { return m_holderPid; }
    // Failed: why the file could not be opened or locked, or is not taken (folder_file.h).
    const Status& failure() const { return m_failure; }

private:
    StationLock() = default;

    int m_fd = -1;
    State m_state = State::Failed;
    qint64 m_holderPid = 0;
    Status m_failure = Status::ok();
};

}  // namespace station
