#pragma once

#include "reachability_monitor.h"

#include <QString>

namespace station {

// The indicator's note for a check: what it found in plain words (answered in N ms, no answer within 1 s, the name
// not found, ICMP refused with the fix in one line) and when.
QString describeCheck(const CheckResult& result);

// The station's words for the monitor's notes.
class MonitorWords final : public CheckWords {
public:
    QString note(const CheckResult& result) const override;
    QString icmpRefused() const override;
};

}  // namespace station
