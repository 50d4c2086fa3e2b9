#pragma once

#include "attendance_upload.h"
#include "fake_clock.h"
#include "upload_reports.h"

#include <chrono>

namespace station::testing {

// Upload runs as the station makes them, on the test's thread: the run, then its reports told once on the window's
// side. Each run comes one Timer4 tick after the one before on the test's clock, as the ticks would. For test
// binaries that link station_work.
struct UploadTicks {
    static constexpr std::chrono::seconds kTick{15};

    UploadTicks(const QString& folder, ServerClient& client, ActivityLog& log)
        : run(folder, client, nullptr, clock, [] { return 0.5; }), reports(log) {}
    UploadRunResult uploadPending() {
        clock.advance(kTick);
        UploadRunResult result = run.runUpload();
        reports.report(result);
        return result;
    }

    FakeClock clock;
    AttendanceUpload run;
    UploadReports reports;
};

}  // namespace station::testing
