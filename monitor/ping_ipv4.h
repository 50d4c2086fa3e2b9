#pragma once

#include <QString>
#include <QtGlobal>

namespace station {
class PingPlatform;
}  // namespace station

// The class stands outside the station's namespace, so that its member Status (a name it must keep) hides no type:
// inside namespace station it would hide station::Status from the class's own code. The station names it
// station::PingIPv4 all the same.
namespace station_icmp {

// One ICMP echo to an IPv4 address, and host-text resolution. Keeps nothing open between calls: every Ping opens
// and closes its own echo handle, every Resolve that looks a name up starts and ends the name service itself.
// Failures are reported only by return values and the three public members.
class PingIPv4 {
public:
    // The platform must outlive this object.
    explicit PingIPv4(station::PingPlatform& platform);

    // The stage at which the last failing Ping stopped: 1 = not a dotted address, 2 = no echo handle, 3 = no reply
    // stored, 4 = the handle did not close. A successful Ping leaves it as it was.
    qint32 Reason = 0;
    // The system error code that belongs to Reason 2, 3 or 4; reset to 0 by every Ping.
    qint32 Status = 0;
    // Milliseconds of the last answered echo; a failing Ping leaves it as it was.
    qint32 RoundTripTime = 0;

    // Sets IP to the dotted address that NameOrIP (spaces around it ignored) stands for and gives 0, or gives a
    // non-zero failure code and normally leaves IP alone. A text that already parses as an address is returned
    // as typed, without a lookup.
    int Resolve(const QString& NameOrIP, QString& IP);

    // Sends one echo with Data as payload to the dotted address IP and waits up to TimeoutMS for the answer. True
    // exactly when a reply was stored and the handle then closed. IP is never looked up as a name.
    bool Ping(const QString& IP, int TimeoutMS, const QString& Data);

private:
    station::PingPlatform& m_platform;
};

}  // namespace station_icmp

namespace station {
using station_icmp::PingIPv4;
}  // namespace station
