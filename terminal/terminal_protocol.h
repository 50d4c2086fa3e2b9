#pragma once

// The station's wire protocol with the fingerprint terminal: frames and their payloads as pure functions over
// bytes. Nothing here touches a socket, a clock or a global, so the same code serves the driver, the simulated
// terminal and a fuzz target. docs/terminal-protocol.md describes every frame for whoever writes the other side.

#include "terminal_types.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace station::protocol {

// Frame header, 16 bytes, integers big-endian:
//   magic "STFP" | version u8 | kind u8 | code u16 | sequence u32 | payload length u32
inline constexpr char kMagic[4] = {'S', 'T', 'F', 'P'};
inline constexpr quint8 kVersion = 1;
inline constexpr qsizetype kHeaderSize = 16;
// Larger frames are refused as soon as their header is seen, so a peer can never make us buffer more.
inline constexpr quint32 kMaxPayloadSize = 1024 * 1024;
// Longest text (UTF-8 bytes) in any payload; an enroll number is a few digits.
inline constexpr int kMaxTextBytes = 255;
// Most entries one fetch may ask for; the terminal may send fewer (its reply must fit kMaxPayloadSize).
inline constexpr qint32 kMaxFetchEntries = 4096;

enum class FrameKind : quint8 { Request = 1, Reply = 2, Event = 3 };

// Request codes: the dispatch IDs of the operations. A reply carries the code of its request.
enum class Op : quint16 {
    Connect = 39,
    Disconnect = 40,
    LoadLog = 8,
    FetchLog = 145,
    ClearLog = 36,
    SetClock = 108,
    ReadClock = 109,
    ArmEvents = 171,
};

// Event codes: the positions of the events.
enum class EventCode : quint16 { Attendance = 25, Disconnected = 15, Key = 10 };

// First field of every reply. A reply that is not Ok carries nothing else.
enum class ReplyStatus : qint32 {
    Ok = 0,
    UnknownTerminal = 1,  // terminal number is not 1
    BadArgument = 2,      // e.g. an impossible date for the clock, a negative start
    StaleSnapshot = 3,    // fetch or clear names a snapshot that is not the current one, or counts past it
    Unsupported = 4,      // unknown request code
};

struct Frame {
    FrameKind kind = FrameKind::Request;
    quint16 code = 0;
    quint32 sequence = 0;  // requests: non-zero, new for each; replies: that of their request; events: 0
    QByteArray payload;
    bool operator==(const Frame&) const = default;
};

// The frame's bytes. The payload must not exceed kMaxPayloadSize (callers build bounded payloads).
QByteArray encodeFrame(const Frame& frame);

enum class DecodeStatus { Ok, Incomplete, Bad };

struct DecodeResult {
    DecodeStatus status = DecodeStatus::Incomplete;
    Frame frame;             // valid when Ok
    qsizetype consumed = 0;  // bytes of the buffer that made the frame; 0 unless Ok
    const char* error = "";  // why, when Bad
};

// Looks at the start of the buffer: Ok with the first whole frame, Incomplete when more bytes are needed, Bad as
// soon as the bytes seen cannot start a valid frame (wrong magic, version or kind, or a length over the maximum),
// without waiting for the rest. Never reads past the buffer and never allocates more than one frame's payload.
DecodeResult decodeFrame(QByteArrayView buffer);

// ---- Payloads. Each writer gives a payload for a Frame; each reader refuses a payload that is short, long, or
// holds a text that is not valid UTF-8 or is over kMaxTextBytes.

// Sequential big-endian writer and bounded reader, for the payload functions and their tests.
class PayloadWriter {
public:
    PayloadWriter& int32(qint32 value);
    PayloadWriter& uint32(quint32 value);
    // Year, month, day, hour, minute and second, an int32 each.
    PayloadWriter& civilTime(const CivilTime& value);
    // u16 byte length, then the UTF-8 bytes. Callers keep texts within kMaxTextBytes: a longer one is written
    // whole (never silently cut) and the peer refuses the payload.
    PayloadWriter& text(const QString& value);
    const QByteArray& bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

class PayloadReader {
public:
    explicit PayloadReader(QByteArrayView bytes) : m_bytes(bytes) {}
    std::optional<qint32> int32();
    std::optional<quint32> uint32();
    std::optional<QString> text();
    bool atEnd() const { return m_position == m_bytes.size(); }
    qsizetype remaining() const { return m_bytes.size() - m_position; }

private:
    QByteArrayView m_bytes;
    qsizetype m_position = 0;
};

// Requests. Connect and Disconnect have an empty payload.
struct TerminalRequest {  // LoadLog, ReadClock
    qint32 terminalNumber = kTerminalNumber;
    bool operator==(const TerminalRequest&) const = default;
};
struct ArmRequest {
    qint32 terminalNumber = kTerminalNumber;
    qint32 flag = 1;  // 1: push events, 0: stop
    bool operator==(const ArmRequest&) const = default;
};
struct ClockRequest {
    qint32 terminalNumber = kTerminalNumber;
    CivilTime time;
    bool operator==(const ClockRequest&) const = default;
};
struct FetchRequest {
    qint32 terminalNumber = kTerminalNumber;
    quint32 snapshotId = 0;
    qint32 start = 0;  // index in the snapshot of the first entry wanted
    qint32 maxCount = kMaxFetchEntries;
    bool operator==(const FetchRequest&) const = default;
};
struct ClearRequest {
    qint32 terminalNumber = kTerminalNumber;
    quint32 snapshotId = 0;
    qint32 count = 0;  // the snapshot's first `count` entries, which the station has read, are removed
    bool operator==(const ClearRequest&) const = default;
};

QByteArray writeTerminalRequest(const TerminalRequest& request);
QByteArray writeArmRequest(const ArmRequest& request);
QByteArray writeClockRequest(const ClockRequest& request);
QByteArray writeFetchRequest(const FetchRequest& request);
QByteArray writeClearRequest(const ClearRequest& request);
std::optional<TerminalRequest> readTerminalRequest(QByteArrayView payload);
std::optional<ArmRequest> readArmRequest(QByteArrayView payload);
std::optional<ClockRequest> readClockRequest(QByteArrayView payload);
std::optional<FetchRequest> readFetchRequest(QByteArrayView payload);
std::optional<ClearRequest> readClearRequest(QByteArrayView payload);

// Replies. Connect, Disconnect, SetClock and ArmEvents reply with the status alone.
struct ClockReply {
    ReplyStatus status = ReplyStatus::Ok;
    CivilTime time;  // the terminal's clock as it reads it, each field as sent
    bool operator==(const ClockReply&) const = default;
};
struct LoadReply {
    ReplyStatus status = ReplyStatus::Ok;
    quint32 snapshotId = 0;
    qint32 entryCount = 0;
    bool operator==(const LoadReply&) const = default;
};
struct FetchReply {
    ReplyStatus status = ReplyStatus::Ok;
    quint32 snapshotId = 0;
    qint32 start = 0;
    std::vector<AttendanceLogEntry> entries;
    bool operator==(const FetchReply&) const = default;
};
struct ClearReply {
    ReplyStatus status = ReplyStatus::Ok;
    qint32 removed = 0;
    qint32 kept = 0;  // entries still in the terminal's log, those that arrived after the snapshot among them
    bool operator==(const ClearReply&) const = default;
};

// Bytes one entry takes in a FetchReply, so that the terminal can keep its reply under kMaxPayloadSize.
qsizetype logEntrySize(const AttendanceLogEntry& entry);
inline constexpr qsizetype kFetchReplyFixedSize = 16;  // status, snapshot id, start, count

QByteArray writeStatusReply(ReplyStatus status);
QByteArray writeLoadReply(const LoadReply& reply);
QByteArray writeFetchReply(const FetchReply& reply);
QByteArray writeClearReply(const ClearReply& reply);
QByteArray writeClockReply(const ClockReply& reply);
std::optional<ReplyStatus> readStatusReply(QByteArrayView payload);
std::optional<LoadReply> readLoadReply(QByteArrayView payload);
std::optional<FetchReply> readFetchReply(QByteArrayView payload);
std::optional<ClearReply> readClearReply(QByteArrayView payload);
std::optional<ClockReply> readClockReply(QByteArrayView payload);

// Events.
QByteArray writeAttendanceEvent(const AttendanceEvent& event);
QByteArray writeKeyEvent(qint32 keyCode);
std::optional<AttendanceEvent> readAttendanceEvent(QByteArrayView payload);
std::optional<qint32> readKeyEvent(QByteArrayView payload);
// Disconnected: empty when no reason is given (as in the first form of the event), else `reason: i32`, 1 or more.
// NotGiven, and the station's own NoGoodbye, are written as the empty payload; a 0 or a negative reason is refused.
QByteArray writeDisconnectedEvent(DisconnectReason reason);
std::optional<DisconnectReason> readDisconnectedEvent(QByteArrayView payload);

}  // namespace station::protocol
