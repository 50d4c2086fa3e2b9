// The terminal wire protocol, both directions: the input as a byte stream (taken frame by frame, as the socket
// loops of the driver and of terminal-sim do) and as a bare payload. Every payload goes through every reader, and
// whatever a reader accepts must be written back to the very same bytes: the format has one encoding per value.

#include "fuzz_support.h"
#include "terminal_protocol.h"

#include <vector>

namespace {

using namespace station::protocol;
using station::fuzz::sameBytes;

// The decoder on an exact copy of the first `length` bytes, so that a read past them is a read past the buffer.
DecodeResult decodePrefix(QByteArrayView buffer, qsizetype length) {
    const std::vector<char> exact(buffer.begin(), buffer.begin() + length);
    return decodeFrame(QByteArrayView(exact.data(), length));
}

void checkPayloadReaders(QByteArrayView payload) {
    if (const auto request = readTerminalRequest(payload)) {
        FUZZ_CHECK(sameBytes(writeTerminalRequest(*request), payload));
    }
    if (const auto request = readArmRequest(payload)) {
        FUZZ_CHECK(sameBytes(writeArmRequest(*request), payload));
    }
    if (const auto request = readClockRequest(payload)) {
        FUZZ_CHECK(sameBytes(writeClockRequest(*request), payload));
    }
    if (const auto request = readFetchRequest(payload)) {
        FUZZ_CHECK(sameBytes(writeFetchRequest(*request), payload));
    }
    if (const auto request = readClearRequest(payload)) {
        FUZZ_CHECK(sameBytes(writeClearRequest(*request), payload));
    }
    if (const auto status = readStatusReply(payload)) {
        FUZZ_CHECK(sameBytes(writeStatusReply(*status), payload));
    }
    if (const auto reply = readLoadReply(payload)) {
        FUZZ_CHECK(reply->entryCount >= 0);
        FUZZ_CHECK(sameBytes(writeLoadReply(*reply), payload));
    }
    if (const auto reply = readFetchReply(payload)) {
        FUZZ_CHECK(sameBytes(writeFetchReply(*reply), payload));
        if (reply->status == ReplyStatus::Ok) {
            // The terminal sizes its replies with logEntrySize; it must agree with what is on the wire.
            FUZZ_CHECK(reply->entries.size() <= static_cast<std::size_t>(kMaxFetchEntries));
            qsizetype expectedSize = kFetchReplyFixedSize;
            for (const station::AttendanceLogEntry& entry : reply->entries) {
                expectedSize += logEntrySize(entry);
            }
            FUZZ_CHECK(expectedSize == payload.size());
        }
    }
    if (const auto reply = readClearReply(payload)) {
        FUZZ_CHECK(sameBytes(writeClearReply(*reply), payload));
    }
    if (const auto reply = readClockReply(payload)) {
        FUZZ_CHECK(sameBytes(writeClockReply(*reply), payload));
    }
    if (const auto event = readAttendanceEvent(payload)) {
        FUZZ_CHECK(sameBytes(writeAttendanceEvent(*event), payload));
    }
    if (const auto key = readKeyEvent(payload)) {
        FUZZ_CHECK(sameBytes(writeKeyEvent(*key), payload));
    }
    if (const auto reason = readDisconnectedEvent(payload)) {
        // Empty (no reason, the event's first form) or one reason of 1 or more; never the station's own.
        FUZZ_CHECK(payload.isEmpty() == (*reason == station::DisconnectReason::NotGiven));
        FUZZ_CHECK(static_cast<qint32>(*reason) >= 0);
        FUZZ_CHECK(sameBytes(writeDisconnectedEvent(*reason), payload));
    }
}

// Decodes the frame at the start of `buffer` and checks it; the bytes it took, or 0 when no frame is whole.
qsizetype checkOneFrame(QByteArrayView buffer) {
    const DecodeResult result = decodeFrame(buffer);
    // A frame is judged as its bytes arrive: a shorter part of a buffer that is not refused is never refused
    // either, and the header alone decides. Prefixes over the header only wait for the payload.
    if (result.status != DecodeStatus::Bad) {
        const qsizetype whole = result.status == DecodeStatus::Ok ? result.consumed : buffer.size();
        for (qsizetype n = 0; n < whole && n <= kHeaderSize; ++n) {
            FUZZ_CHECK(decodePrefix(buffer, n).status == DecodeStatus::Incomplete);
        }
        if (whole > kHeaderSize) {
            FUZZ_CHECK(decodePrefix(buffer, whole - 1).status == DecodeStatus::Incomplete);
        }
    }
    switch (result.status) {
        case DecodeStatus::Bad: {
            FUZZ_CHECK(result.consumed == 0);
            FUZZ_CHECK(result.error != nullptr && *result.error != '\0');
            // More bytes never make a refused start acceptable.
            QByteArray more = buffer.toByteArray();
            more.append(QByteArray(kHeaderSize, '\0'));
            FUZZ_CHECK(decodeFrame(more).status == DecodeStatus::Bad);
            return 0;
        }
        case DecodeStatus::Incomplete:
            FUZZ_CHECK(result.consumed == 0);
            return 0;
        case DecodeStatus::Ok:
            break;
    }
    const Frame& frame = result.frame;
    FUZZ_CHECK(frame.payload.size() <= static_cast<qsizetype>(kMaxPayloadSize));
    FUZZ_CHECK(result.consumed == kHeaderSize + frame.payload.size());
    FUZZ_CHECK(result.consumed <= buffer.size());
    FUZZ_CHECK(sameBytes(encodeFrame(frame), buffer.first(result.consumed)));
    checkPayloadReaders(frame.payload);
    return result.consumed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView input = station::fuzz::inputView(data, size);
    // The socket loop: take every whole frame, drop what it consumed, stop at a partial or refused one.
    for (qsizetype offset = 0; offset < input.size();) {
        const qsizetype consumed = checkOneFrame(input.sliced(offset));
        if (consumed == 0) {
            break;
        }
        offset += consumed;
    }
    if (input.isEmpty()) {
        FUZZ_CHECK(decodeFrame(input).status == DecodeStatus::Incomplete);
    }
    checkPayloadReaders(input);
    return 0;
}
