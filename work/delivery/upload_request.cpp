#include "upload_request.h"

namespace station {

std::variant<RecordedPunch, HeldBack> requestOf(const PendingRow& row) {
    if (const RecordFault* fault = std::get_if<RecordFault>(&row.record)) {
        switch (*fault) {
            case RecordFault::Undecodable:
                return HeldBack::Undecodable;
            case RecordFault::NotFourPieces:
                return HeldBack::NotFourPieces;
            case RecordFault::NoDateOrTime:
                return HeldBack::ImpossibleDate;
        }
    }
    const RecordedPunch& read = std::get<RecordedPunch>(row.record);
    // A terminal whose clock is broken stamps days that never were; the server must not count them as worked.
    if (!read.punch.at.isTerminalTime()) {
        return HeldBack::ImpossibleDate;
    }
    return read;
}

}  // namespace station
