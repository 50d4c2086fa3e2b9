/*
 * Turns frames and their payloads into big-endian bytes and back. To send, a write function builds
 * a payload, which goes into a Frame for encodeFrame; to receive, decodeFrame cuts the first whole
 * frame off a buffer, and the caller picks the read function that fits the frame's kind and code,
 * since decodeFrame judges the kind but not the code. Payloads carry no field tags, so each writer
 * and its reader must name the same fields in the same order. A reader gives nullopt rather than a
 * half-filled value. The only state is the position inside a PayloadReader and the bytes inside a
 * PayloadWriter.
 */
#include "terminal_protocol.h"

#include <QStringDecoder>

#include <cstring>

namespace station::protocol {
namespace {

// The cast to quint8 matters where char is signed: code 145 arrives as 00 91, and a sign-extended
// 0x91 would turn the result into 0xFF91.
quint16 readU16(const char* p) {
    return static_cast<quint16>((static_cast<quint8>(p[0]) << 8) | static_cast<quint8>(p[1]));
}

// Each byte is widened to quint32 before the shift, because a quint8 is promoted to int and a top
// byte of 0x80 or more would run into the sign bit.
quint32 readU32(const char* p) {
    return (static_cast<quint32>(static_cast<quint8>(p[0])) << 24) |
           (static_cast<quint32>(static_cast<quint8>(p[1])) << 16) |
           (static_cast<quint32>(static_cast<quint8>(p[2])) << 8) | static_cast<quint32>(static_cast<quint8>(p[3]));
}

void appendU16(QByteArray& out, quint16 value) {
    out.append(static_cast<char>(value >> 8));
    out.append(static_cast<char>(value & 0xFF));
}

// Highest byte first: 300 is written as 00 00 01 2C.
void appendU32(QByteArray& out, quint32 value) {
    out.append(static_cast<char>(value >> 24));
    out.append(static_cast<char>((value >> 16) & 0xFF));
    out.append(static_cast<char>((value >> 8) & 0xFF));
    out.append(static_cast<char>(value & 0xFF));
}

// decodeFrame casts the kind byte to FrameKind on the strength of this check, so a new kind must
// be added here or its frames are refused.
bool isKnownKind(quint8 kind) {
    return kind == static_cast<quint8>(FrameKind::Request) || kind == static_cast<quint8>(FrameKind::Reply) ||
           kind == static_cast<quint8>(FrameKind::Event);
}

// Leaves consumed at 0. The result keeps the pointer, not a copy, so `why` must be a string
// literal or live as long as one.
DecodeResult bad(const char* why) {
    DecodeResult result;
    result.status = DecodeStatus::Bad;
    result.error = why;
    return result;
}

// Lets only listed numbers become a ReplyStatus. A status added to the enum but not here makes
// every reply that carries it unreadable.
std::optional<ReplyStatus> toStatus(qint32 value) {
    switch (value) {
        case static_cast<qint32>(ReplyStatus::Ok):
        case static_cast<qint32>(ReplyStatus::UnknownTerminal):
        case static_cast<qint32>(ReplyStatus::BadArgument):
        case static_cast<qint32>(ReplyStatus::StaleSnapshot):
        case static_cast<qint32>(ReplyStatus::Unsupported):
            return static_cast<ReplyStatus>(value);
        default:
            return std::nullopt;
    }
}

// Reads the status that starts every reply. A reply that is not Ok must end there; `ok` tells the caller to go
// on reading the fields of an Ok reply.
std::optional<ReplyStatus> readReplyHead(PayloadReader& reader, bool& ok) {
    std::optional<qint32> raw = reader.int32();
    if (!raw) {
        return std::nullopt;
    }
    std::optional<ReplyStatus> status = toStatus(*raw);
    // A refusal with bytes after its status is malformed; after Ok the rest is left for the caller
    // to read and to check for its end.
    if (!status || (*status != ReplyStatus::Ok && !reader.atEnd())) {
        return std::nullopt;
    }
    ok = *status == ReplyStatus::Ok;
    return status;
}

// Reads one int32 into each of the given fields, in order; false when the payload ends first.
template <typename... Ints>
bool readInts(PayloadReader& reader, Ints&... fields) {
    bool ok = true;
    auto one = [&](auto& field) {
        if (!ok) {
            return;
        }
        std::optional<qint32> value = reader.int32();
        ok = value.has_value();
        if (ok) {
            field = *value;
        }
    };
    (one(fields), ...);
    // On false, the fields before the one that failed have already been overwritten, so a caller
    // has to drop the whole value.
    return ok;
}

// This order is repeated in readEntry. A field added here must be added there and in
// kMinEntrySize, on which logEntrySize and the count check in readFetchReply rest.
void writeEntry(PayloadWriter& w, const AttendanceLogEntry& e) {
    w.text(e.enrollNumber).int32(e.verifyMode).int32(e.inOutMode).civilTime(e.at).int32(e.workCode);
}

std::optional<AttendanceLogEntry> readEntry(PayloadReader& r) {
    AttendanceLogEntry e;
    std::optional<QString> enroll = r.text();
    if (!enroll || !readInts(r, e.verifyMode, e.inOutMode, e.at.year, e.at.month, e.at.day, e.at.hour, e.at.minute,
                             e.at.second, e.workCode)) {
        return std::nullopt;
    }
    e.enrollNumber = *std::move(enroll);
    return e;
}

// Smallest encoded entry: an empty text (its length only) and nine integers.
constexpr qsizetype kMinEntrySize = 2 + 9 * 4;

}  // namespace

// Writes the fields at the offsets decodeFrame reads: magic 0, version 4, kind 5, code 6, sequence
// 8, length 12, payload 16. The payload's size is not checked here; one over kMaxPayloadSize would
// be refused by decodeFrame on the other side.
QByteArray encodeFrame(const Frame& frame) {
    QByteArray out;
    out.reserve(kHeaderSize + frame.payload.size());
    out.append(kMagic, sizeof kMagic);
    out.append(static_cast<char>(kVersion));
    out.append(static_cast<char>(frame.kind));
    appendU16(out, frame.code);
    appendU32(out, frame.sequence);
    appendU32(out, static_cast<quint32>(frame.payload.size()));
    out.append(frame.payload);
    return out;
}

DecodeResult decodeFrame(QByteArrayView buffer) {
    const char* p = buffer.data();
    const qsizetype size = buffer.size();
    // Judge each header byte as soon as it is there, so that garbage is refused without waiting for more of it.
    const qsizetype magicSeen = qMin<qsizetype>(size, sizeof kMagic);
    if (magicSeen > 0 && std::memcmp(p, kMagic, static_cast<size_t>(magicSeen)) != 0) {
        return bad("wrong magic");
    }
    // Byte 4 exists only from size 5 on, and byte 5 from size 6. Six bytes "STFP", 1, 9 are
    // already Bad for their kind, with ten header bytes still to come.
    if (size > 4 && static_cast<quint8>(p[4]) != kVersion) {
        return bad("unsupported protocol version");
    }
    if (size > 5 && !isKnownKind(static_cast<quint8>(p[5]))) {
        return bad("unknown frame kind");
    }
    if (size < kHeaderSize) {
        // A default DecodeResult is Incomplete with nothing consumed: the caller keeps its bytes
        // and tries again with more.
        return {};
    }
    const quint32 length = readU32(p + 12);
    // Comes before the wait for the payload; otherwise a huge length would read as Incomplete and
    // the caller would go on buffering for it.
    if (length > kMaxPayloadSize) {
        return bad("frame larger than the maximum");
    }
    // With a length of 4 the frame takes 20 bytes: at 19 there are 3 payload bytes, so it is
    // Incomplete. Bytes past the frame are no error; they belong to the next one.
    if (size - kHeaderSize < static_cast<qsizetype>(length)) {
        return {};
    }
    DecodeResult result;
    result.status = DecodeStatus::Ok;
    result.frame.kind = static_cast<FrameKind>(static_cast<quint8>(p[5]));
    result.frame.code = readU16(p + 6);
    result.frame.sequence = readU32(p + 8);
    // This constructor copies the bytes, so the frame stays valid after the caller drops them from
    // its buffer.
    result.frame.payload = QByteArray(p + kHeaderSize, static_cast<qsizetype>(length));
    result.consumed = kHeaderSize + static_cast<qsizetype>(length);
    return result;
}

// The sign survives the trip: -1 is written as FF FF FF FF, and PayloadReader::int32 casts it back
// to -1.
PayloadWriter& PayloadWriter::int32(qint32 value) {
    appendU32(m_bytes, static_cast<quint32>(value));
    return *this;
}

PayloadWriter& PayloadWriter::uint32(quint32 value) {
    appendU32(m_bytes, value);
    return *this;
}

// Takes 24 bytes. The values are not checked, so an impossible date is written as it is.
PayloadWriter& PayloadWriter::civilTime(const CivilTime& value) {
    return int32(value.year)
        .int32(value.month)
        .int32(value.day)
        .int32(value.hour)
        .int32(value.minute)
        .int32(value.second);
}

PayloadWriter& PayloadWriter::text(const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    // Keeps the u16 prefix equal to the number of bytes appended. A text that reaches this cap is
    // still far over kMaxTextBytes, so PayloadReader::text refuses it.
    const qsizetype length = qMin<qsizetype>(utf8.size(), 0xFFFF);
    appendU16(m_bytes, static_cast<quint16>(length));
    m_bytes.append(utf8.constData(), length);
    return *this;
}

std::optional<qint32> PayloadReader::int32() {
    std::optional<quint32> value = uint32();
    if (!value) {
        return std::nullopt;
    }
    return static_cast<qint32>(*value);
}

std::optional<quint32> PayloadReader::uint32() {
    // A read that fails leaves the position where it was.
    if (remaining() < 4) {
        return std::nullopt;
    }
    const quint32 value = readU32(m_bytes.data() + m_position);
    m_position += 4;
    return value;
}

std::optional<QString> PayloadReader::text() {
    if (remaining() < 2) {
        return std::nullopt;
    }
    const quint16 length = readU16(m_bytes.data() + m_position);
    // The length is held against the bytes left after its own two, before anything is sliced. With
    // 5 bytes remaining, a length of 3 passes and 4 is refused.
    if (length > kMaxTextBytes || remaining() - 2 < length) {
        return std::nullopt;
    }
    // A leading byte order mark is part of the text, not a marker to drop: what is read re-encodes to the same bytes.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString value = decoder(m_bytes.sliced(m_position + 2, length));
    // Must follow the conversion to QString above: the decoder's call returns a lazy object, and
    // the bytes are decoded only when the string is made from it. Being stateless, it also reports
    // a character cut off at the end as an error.
    if (decoder.hasError()) {
        return std::nullopt;
    }
    // Moves on only once the text has proved valid.
    m_position += 2 + length;
    return value;
}

// bytes() refers into the temporary writer, so this and the writers below return by value: the
// copy is made before the temporary is gone.
QByteArray writeTerminalRequest(const TerminalRequest& request) {
    return PayloadWriter().int32(request.terminalNumber).bytes();
}

QByteArray writeArmRequest(const ArmRequest& request) {
    return PayloadWriter().int32(request.terminalNumber).int32(request.flag).bytes();
}

QByteArray writeClockRequest(const ClockRequest& r) {
    return PayloadWriter().int32(r.terminalNumber).civilTime(r.time).bytes();
}

QByteArray writeFetchRequest(const FetchRequest& r) {
    return PayloadWriter().int32(r.terminalNumber).uint32(r.snapshotId).int32(r.start).int32(r.maxCount).bytes();
}

QByteArray writeClearRequest(const ClearRequest& r) {
    return PayloadWriter().int32(r.terminalNumber).uint32(r.snapshotId).int32(r.count).bytes();
}

// Like the request readers below, refuses trailing bytes as well as missing ones.
std::optional<TerminalRequest> readTerminalRequest(QByteArrayView payload) {
    PayloadReader r(payload);
    TerminalRequest request;
    if (!readInts(r, request.terminalNumber) || !r.atEnd()) {
        return std::nullopt;
    }
    return request;
}

std::optional<ArmRequest> readArmRequest(QByteArrayView payload) {
    PayloadReader r(payload);
    ArmRequest request;
    if (!readInts(r, request.terminalNumber, request.flag) || !r.atEnd()) {
        return std::nullopt;
    }
    return request;
}

// Checks the form only. Month 13 is read without complaint, so that whoever answers can reply
// BadArgument instead of treating the frame as garbled.
std::optional<ClockRequest> readClockRequest(QByteArrayView payload) {
    PayloadReader r(payload);
    ClockRequest q;
    if (!readInts(r, q.terminalNumber, q.time.year, q.time.month, q.time.day, q.time.hour, q.time.minute,
                  q.time.second) ||
        !r.atEnd()) {
        return std::nullopt;
    }
    return q;
}

std::optional<FetchRequest> readFetchRequest(QByteArrayView payload) {
    PayloadReader r(payload);
    FetchRequest q;
    if (!readInts(r, q.terminalNumber)) {
        return std::nullopt;
    }
    // The id is unsigned and stands between the signed fields, so it is read by itself. A negative
    // start passes here, as it has its own reply status.
    std::optional<quint32> snapshot = r.uint32();
    if (!snapshot || !readInts(r, q.start, q.maxCount) || !r.atEnd()) {
        return std::nullopt;
    }
    q.snapshotId = *snapshot;
    return q;
}

std::optional<ClearRequest> readClearRequest(QByteArrayView payload) {
    PayloadReader r(payload);
    ClearRequest q;
    if (!readInts(r, q.terminalNumber)) {
        return std::nullopt;
    }
    std::optional<quint32> snapshot = r.uint32();
    if (!snapshot || !readInts(r, q.count) || !r.atEnd()) {
        return std::nullopt;
    }
    q.snapshotId = *snapshot;
    return q;
}

// Counts UTF-8 bytes, not characters: "1234" gives 38 + 4 = 42. A reply builder needs this sum,
// because 4096 entries with texts of 255 bytes would take 4096 * 293 = 1200128 bytes, over
// kMaxPayloadSize.
qsizetype logEntrySize(const AttendanceLogEntry& entry) {
    return kMinEntrySize + entry.enrollNumber.toUtf8().size();
}

QByteArray writeStatusReply(ReplyStatus status) {
    return PayloadWriter().int32(static_cast<qint32>(status)).bytes();
}

QByteArray writeLoadReply(const LoadReply& reply) {
    // A refusal drops the other fields, here and in the reply writers below, because readReplyHead
    // rejects a refusal with anything after its status.
    if (reply.status != ReplyStatus::Ok) {
        return writeStatusReply(reply.status);
    }
    return PayloadWriter().int32(0).uint32(reply.snapshotId).int32(reply.entryCount).bytes();
}

QByteArray writeFetchReply(const FetchReply& reply) {
    if (reply.status != ReplyStatus::Ok) {
        return writeStatusReply(reply.status);
    }
    PayloadWriter w;
    // These four fields are the 16 bytes of kFetchReplyFixedSize; the leading 0 is
    // ReplyStatus::Ok.
    w.int32(0).uint32(reply.snapshotId).int32(reply.start).int32(static_cast<qint32>(reply.entries.size()));
    for (const AttendanceLogEntry& entry : reply.entries) {
        writeEntry(w, entry);
    }
    return w.bytes();
}

QByteArray writeClearReply(const ClearReply& reply) {
    if (reply.status != ReplyStatus::Ok) {
        return writeStatusReply(reply.status);
    }
    return PayloadWriter().int32(0).int32(reply.removed).int32(reply.kept).bytes();
}

QByteArray writeClockReply(const ClockReply& reply) {
    if (reply.status != ReplyStatus::Ok) {
        return writeStatusReply(reply.status);
    }
    return PayloadWriter().int32(0).civilTime(reply.time).bytes();
}

std::optional<ReplyStatus> readStatusReply(QByteArrayView payload) {
    PayloadReader r(payload);
    bool ok = false;
    std::optional<ReplyStatus> status = readReplyHead(r, ok);
    // Matters for an Ok status, whose end readReplyHead leaves unchecked.
    if (!status || !r.atEnd()) {
        return std::nullopt;
    }
    return status;
}

namespace {

// A reply's status and, when it is Ok, its fields as `readFields` takes them, with nothing after them.
template <typename Reply, typename ReadFields>
std::optional<Reply> readReply(QByteArrayView payload, ReadFields readFields) {
    PayloadReader r(payload);
    bool ok = false;
    std::optional<ReplyStatus> status = readReplyHead(r, ok);
    if (!status) {
        return std::nullopt;
    }
    Reply reply{};
    reply.status = *status;
    // The fields are read only for Ok. A refusal is still a valid reply: it is returned with its
    // status and the other fields at their defaults.
    if (ok && (!readFields(r, reply) || !r.atEnd())) {
        return std::nullopt;
    }
    return reply;
}

}  // namespace

std::optional<LoadReply> readLoadReply(QByteArrayView payload) {
    return readReply<LoadReply>(payload, [](PayloadReader& r, LoadReply& reply) {
        std::optional<quint32> snapshot = r.uint32();
        if (!snapshot || !readInts(r, reply.entryCount) || reply.entryCount < 0) {
            return false;
        }
        reply.snapshotId = *snapshot;
        return true;
    });
}

std::optional<FetchReply> readFetchReply(QByteArrayView payload) {
    return readReply<FetchReply>(payload, [](PayloadReader& r, FetchReply& reply) {
        std::optional<quint32> snapshot = r.uint32();
        qint32 count = 0;
        // A count of 0 is accepted and gives an empty list.
        if (!snapshot || !readInts(r, reply.start, count) || count < 0 || count > kMaxFetchEntries) {
            return false;
        }
        // The count is checked against the bytes present before anything is reserved for it.
        if (r.remaining() / kMinEntrySize < count) {
            return false;
        }
        reply.snapshotId = *snapshot;
        reply.entries.reserve(static_cast<size_t>(count));
        for (qint32 i = 0; i < count; ++i) {
            std::optional<AttendanceLogEntry> entry = readEntry(r);
            if (!entry) {
                return false;
            }
            reply.entries.push_back(*std::move(entry));
        }
        return true;
    });
}

std::optional<ClearReply> readClearReply(QByteArrayView payload) {
    return readReply<ClearReply>(
        payload, [](PayloadReader& r, ClearReply& reply) { return readInts(r, reply.removed, reply.kept); });
}

std::optional<ClockReply> readClockReply(QByteArrayView payload) {
    return readReply<ClockReply>(payload, [](PayloadReader& r, ClockReply& reply) {
        CivilTime& t = reply.time;
        return readInts(r, t.year, t.month, t.day, t.hour, t.minute, t.second);
    });
}

// Has three integers before the date where a log entry has two, so writeEntry and readEntry cannot
// serve for events.
QByteArray writeAttendanceEvent(const AttendanceEvent& e) {
    return PayloadWriter()
        .text(e.enrollNumber)
        .int32(e.isInvalid)
        .int32(e.attendanceState)
        .int32(e.verifyMethod)
        .civilTime(e.at)
        .int32(e.workCode)
        .bytes();
}

QByteArray writeKeyEvent(qint32 keyCode) {
    return PayloadWriter().int32(keyCode).bytes();
}

std::optional<AttendanceEvent> readAttendanceEvent(QByteArrayView payload) {
    PayloadReader r(payload);
    AttendanceEvent e;
    std::optional<QString> enroll = r.text();
    if (!enroll ||
        !readInts(r, e.isInvalid, e.attendanceState, e.verifyMethod, e.at.year, e.at.month, e.at.day, e.at.hour,
                  e.at.minute, e.at.second, e.workCode) ||
        !r.atEnd()) {
        return std::nullopt;
    }
    e.enrollNumber = *std::move(enroll);
    return e;
}

std::optional<qint32> readKeyEvent(QByteArrayView payload) {
    PayloadReader r(payload);
    std::optional<qint32> code = r.int32();
    if (!code || !r.atEnd()) {
        return std::nullopt;
    }
    return code;
}

QByteArray writeDisconnectedEvent(DisconnectReason reason) {
    // Idle travels as 00 00 00 03, while NotGiven and NoGoodbye both become the empty payload and
    // are read back as NotGiven.
    if (static_cast<qint32>(reason) <= 0) {
        return {};  // no reason given, and the station's own reasons never travel
    }
    return PayloadWriter().int32(static_cast<qint32>(reason)).bytes();
}

std::optional<DisconnectReason> readDisconnectedEvent(QByteArrayView payload) {
    if (payload.isEmpty()) {
        return DisconnectReason::NotGiven;
    }
    PayloadReader r(payload);
    std::optional<qint32> code = r.int32();
    // One form per value: "no reason" is the empty payload, never a 0.
    if (!code || !r.atEnd() || *code <= 0) {
        return std::nullopt;
    }
    // Unlike toStatus, keeps numbers the enum does not name: 9 comes out as a DisconnectReason of
    // value 9, so code that switches on the reason must allow for it.
    return static_cast<DisconnectReason>(*code);
}

}  // namespace station::protocol
