#pragma once

#include "log_box.h"
#include "settings.h"
#include "store.h"
#include "terminal_control.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace station {

// The activity-log line of a live punch: employee number, five spaces, the name in a 15-character column, five
// spaces, date and time without leading zeros. `employee` is none for an enroll number not on the roster, which
// shows an empty number and thirteen hyphens.
QString buildPunchLine(const std::optional<EmployeeName>& employee, const AttendanceEvent& punch);

// Live capture: every attendance event becomes one line in the activity log and one pending row in tbvokt, in
// that order, without a duplicate test. A punch that cannot be stored is reported under its line; it is not lost,
// since the terminal keeps it in its own log.
//
// The store connection is kept between punches, so that a punch costs one synced commit rather than the open,
// the log's rebuild and the fold at close of a fresh connection. Before each punch it is checked against the
// file at dbvokt.mdb's path: a removed, replaced or read-only file makes it open afresh, so a punch goes to the
// file at the path or is reported as not stored.
class AttendanceCapture {
public:
    AttendanceCapture(QString stationFolder, const Settings& settings, ActivityLog& log);
    ~AttendanceCapture();
    AttendanceCapture(const AttendanceCapture&) = delete;
    AttendanceCapture& operator=(const AttendanceCapture&) = delete;

    void onAttendance(const AttendanceEvent& punch);
    // Closes the kept connection when the file at the path is no longer the one it opened, so that the other
    // connections may open the file there without waiting for the next punch.
    void letGoOfReplacedStore();
    // Called after each punch that was stored, so that it can go to the server at once.
    void setOnStored(std::function<void()> onStored) { m_onStored = std::move(onStored); }

private:
    // The kept connection when it still fits the file at the path, else a fresh one.
    StatusOr<Store*> store();
    void reportNotStored(const QString& text);

    QString m_folder;
    const Settings& m_settings;
    ActivityLog& m_log;
    std::unique_ptr<Store> m_store;
    std::function<void()> m_onStored;
};

}  // namespace station
