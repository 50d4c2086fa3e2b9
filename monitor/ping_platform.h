#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QtGlobal>

#include <optional>

namespace station {

// An open ICMP echo handle; kInvalidEchoHandle (all ones) when none could be opened.
using EchoHandle = qintptr;
inline constexpr EchoHandle kInvalidEchoHandle = -1;

// The all-ones value that dotted-text parsing gives for a text that is not an address. It is also the address
// 255.255.255.255, which therefore can never be parsed.
inline constexpr quint32 kAddressNone = 0xFFFFFFFFu;

// The reply record that sendEcho stores at the start of the caller's buffer, little-endian.
inline constexpr int kEchoReplyRecordSize = 28;
inline constexpr int kEchoReplyRoundTripOffset = 8;

// The operating-system services that PingIPv4 stands on. Addresses are IPv4 in network byte order. Every
// operation that fails leaves its reason in lastError(), which must be read right after it, before any other
// operation.
class PingPlatform {
public:
    virtual ~PingPlatform() = default;

    // Dotted text to address: the classic one- to four-part forms (decimal, 0-octal, 0x-hex); kAddressNone when
    // the text is not an address.
    virtual quint32 dottedToAddress(const QByteArray& text) = 0;

    // Start of the name service: 0 on success, else the error code itself (lastError() is not involved).
    virtual int startNameService() = 0;
    // End of the name service: 0 on success, non-zero on failure with the reason in lastError().
    virtual int endNameService() = 0;

    // Host name lookup: the host's IPv4 addresses in the order the name service lists them, or nothing on failure
    // with the reason in lastError().
    virtual std::optional<QList<quint32>> lookupHost(const QByteArray& name) = 0;

    // Address to dotted-decimal text, or nothing.
    virtual std::optional<QByteArray> addressToText(quint32 address) = 0;

    // Opens an ICMP echo handle, or gives kInvalidEchoHandle with the reason in lastError().
    virtual EchoHandle openEcho() = 0;

    // Sends one echo request with the payload to the destination and waits up to timeoutMs for its reply. Gives
    // the number of reply records stored in replyBuffer (each a kEchoReplyRecordSize-byte record followed by the
    // echoed data), 0 meaning failure (no answer in time included) with the reason in lastError().
    virtual quint32 sendEcho(EchoHandle handle, quint32 destination, QByteArrayView payload, char* replyBuffer,
                             quint32 replySize, int timeoutMs) = 0;

    // Closes the handle: true on success, false with the reason in lastError().
    virtual bool closeEcho(EchoHandle handle) = 0;

    // The system error code of the operation that failed last.
    virtual int lastError() = 0;
};

}  // namespace station
