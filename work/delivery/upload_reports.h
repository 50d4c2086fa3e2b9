#pragma once

#include "attendance_upload.h"
#include "log_box.h"

#include <QSet>
#include <QString>

namespace station {

// What the operator has been told about the uploads, on the window's thread: a lasting fault (no reply, an
// unusable store, a server that refuses punches) is told once when it starts and once when it ends, not at every
// run; a refusal once for each cause it gives while it lasts; a row that can never be sent once. When the server
// answers again and takes every punch in the same run, one line says so.
class UploadReports {
public:
    explicit UploadReports(ActivityLog& log);

    void report(const UploadRunResult& result);

private:
    void reportTrouble(const UploadRunResult& result, bool refusalEnds);
    void reportRefusals(const UploadRunResult& result, bool refusalEnds);
    void reportHeldBack(const UploadRunResult::HeldBackRow& row);
    void append(const QString& line);
    void appendTrouble(const QString& line);

    ActivityLog& m_log;
    UploadRunResult::Trouble m_reported = UploadRunResult::Trouble::None;
    bool m_refusing = false;     // the operator has been told that the server refuses punches
    QSet<QString> m_toldCauses;  // the refusals' causes told while it lasts
    QSet<qint64> m_reportedHeldBack;
};

}  // namespace station
