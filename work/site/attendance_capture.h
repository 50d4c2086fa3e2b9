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

    // Punches the store did not take are held by the terminal alone: the station knows it lacks them. Called with
    // their number whenever it changes.
    void setOnUnstored(std::function<void(qint64 count)> onUnstored) { m_onUnstored = std::move(onUnstored); }
    // Called at each punch the store takes while some it did not take are not brought in: the station may read
    // the terminal's log now, by itself (the back-fill).
    void setOnStoresAgain(std::function<void()> onStoresAgain) { m_onStoresAgain = std::move(onStoresAgain); }
    qint64 unstoredPunches() const { return m_unstored; }
    // A read of the terminal's log has stored everything it holds: the punches not taken are in.
    void unstoredBroughtIn();

private:
    // The kept connection when it still fits the file at the path, else a fresh one.
    StatusOr<Store*> store();
    void reportNotStored(const QString& text);

    QString m_folder;
    const Settings& m_settings;
    ActivityLog& m_log;
    std::unique_ptr<Store> m_store;
    std::function<void()> m_onStored;
    std::function<void(qint64)> m_onUnstored;
    std::function<void()> m_onStoresAgain;
    qint64 m_unstored = 0;  // punches the store did not take since they were last brought in
};

}  // namespace station
