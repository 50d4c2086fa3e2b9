// A state file is whatever bytes lie in the folder: the reader refuses all but a report it knows, and what it
// accepts writes out and reads back as the same report.

#include "fuzz_support.h"
#include "station_state_file.h"
#include "status_words.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    station::fuzz::silenceQtMessages();
    const QByteArray content = station::fuzz::inputView(data, size).toByteArray();
    const station::StatusOr<station::StationReport> report = station::decodeStationReport(content);
    if (!report) {
        FUZZ_CHECK(!station::describeStatus(report.status()).isEmpty());
        return 0;
    }
    FUZZ_CHECK(report->pid > 0 && report->writtenAt.isValid() && report->heldBackRows >= 0);
    // Written, the report reads back; written again, the same bytes (notes cut to their bound the first time).
    const QByteArray written = station::encodeStationReport(*report);
    const station::StatusOr<station::StationReport> again = station::decodeStationReport(written);
    FUZZ_CHECK(again.isOk());
    FUZZ_CHECK(station::encodeStationReport(*again) == written);
    return 0;
}
