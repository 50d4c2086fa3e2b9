#pragma once

#include "attendance_upload.h"
#include "upload_reports.h"

namespace station::testing {

// Upload runs as the station makes them, on the test's thread: the run, then its reports told once on the window's
// side. For test binaries that link station_work.
struct UploadTicks {
    UploadTicks(const QString& folder, ServerClient& client, ActivityLog& log) : run(folder, client), reports(log) {}
    UploadRunResult uploadPending() {
        UploadRunResult result = run.runUpload();
        reports.report(result);
        return result;
    }

    AttendanceUpload run;
    UploadReports reports;
};

}  // namespace station::testing
