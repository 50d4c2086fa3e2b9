#include "terminal_protocol.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace station::protocol {
namespace {

// Takes ints so that letters and values above 127 can stand in one list; the cast keeps the low
// eight bits, so 0xEA goes in as that byte whether char is signed or not.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) {
        out.append(static_cast<char>(v));
    }
    return out;
}

// An arm request, sequence 7: the example in the protocol document.
const QByteArray kArmRequestBytes = bytes({'S', 'T', 'F', 'P', 1, 1, 0x00, 0xAB, 0, 0, 0, 7, 0, 0, 0, 8,  //
                                           0,   0,   0,   1,   0, 0, 0,    1});

// Operation 171 is 0xAB and goes out as 00 AB, sequence 7 as 00 00 00 07, and the payload's length
// of 8 takes the last four of the 16 header bytes.
TEST(FrameCodec, EncodesTheHeaderBigEndian) {
    EXPECT_EQ(encodeFrame({FrameKind::Request, static_cast<quint16>(Op::ArmEvents), 7, writeArmRequest({1, 1})}),
              kArmRequestBytes);
    // An event belongs to no request and carries sequence 0. With an empty payload the length is 0
    // and the frame is the header alone.
    EXPECT_EQ(encodeFrame({FrameKind::Event, static_cast<quint16>(EventCode::Disconnected), 0, {}}),
              bytes({'S', 'T', 'F', 'P', 1, 3, 0, 15, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// The reply and the event shown in docs/terminal-protocol.md, byte for byte.
TEST(FrameCodec, MatchesTheDocumentedExamples) {
    // The reply repeats the request's operation and sequence; only the kind changes from 1 to 2.
    // Its payload is the four-byte status, 0 for Ok.
    EXPECT_EQ(encodeFrame({FrameKind::Reply, 171, 7, writeStatusReply(ReplyStatus::Ok)}),
              bytes({'S', 'T', 'F', 'P', 1, 2, 0, 0xAB, 0, 0, 0, 7, 0, 0, 0, 4, 0, 0, 0, 0}));
    // The length 0x2C is 44: two bytes of text length, two of text and ten numbers of four bytes
    // each. The year 2026 is 0x07EA.
    const QByteArray event = bytes({'S', 'T', 'F',  'P',  1, 3, 0, 0x19, 0, 0, 0, 0, 0, 0, 0, 0x2C,  //
                                    0,   2,   '2',  '5',  0, 0, 0, 0,    0, 0, 0, 0, 0, 0, 0, 1,     //
                                    0,   0,   0x07, 0xEA, 0, 0, 0, 3,    0, 0, 0, 7,                 //
                                    0,   0,   0,    8,    0, 0, 0, 5,    0, 0, 0, 9, 0, 0, 0, 0});
    DecodeResult decoded = decodeFrame(event);
    ASSERT_EQ(decoded.status, DecodeStatus::Ok);
    // The 16 header bytes and 44 of payload, 60 in all: the count a reader must drop from its
    // buffer.
    EXPECT_EQ(decoded.consumed, event.size());
    EXPECT_EQ(readAttendanceEvent(decoded.frame.payload),
              (AttendanceEvent{QStringLiteral("25"), 0, 0, 1, {2026, 3, 7, 8, 5, 9}, 0}));
}

TEST(FrameCodec, DecodesOneFrameAndLeavesTheRest) {
    // Two whole frames of 24 bytes and the first five bytes of a third, as a read from a stream
    // may deliver them.
    const QByteArray twoAndABit = kArmRequestBytes + kArmRequestBytes + kArmRequestBytes.left(5);
    DecodeResult first = decodeFrame(twoAndABit);
    ASSERT_EQ(first.status, DecodeStatus::Ok);
    EXPECT_EQ(first.consumed, kArmRequestBytes.size());
    EXPECT_EQ(first.frame, (Frame{FrameKind::Request, 171, 7, bytes({0, 0, 0, 1, 0, 0, 0, 1})}));
    EXPECT_EQ(readArmRequest(first.frame.payload), (ArmRequest{1, 1}));

    // The view looks into twoAndABit without copying, so that array has to outlive it. The second
    // decode starts at byte 24, the third at byte 48.
    DecodeResult second = decodeFrame(QByteArrayView(twoAndABit).sliced(first.consumed));
    ASSERT_EQ(second.status, DecodeStatus::Ok);
    EXPECT_EQ(decodeFrame(QByteArrayView(twoAndABit).sliced(first.consumed + second.consumed)).status,
              DecodeStatus::Incomplete);
}

TEST(FrameCodec, EveryTruncationIsIncomplete) {
    // Runs from the empty input to one byte short of the frame. Lengths 16 to 23 hold the full
    // header and only part of the payload. Nothing is consumed, so a reader can keep the bytes and
    // try again when more arrive.
    for (qsizetype n = 0; n < kArmRequestBytes.size(); ++n) {
        DecodeResult result = decodeFrame(kArmRequestBytes.left(n));
        EXPECT_EQ(result.status, DecodeStatus::Incomplete) << "prefix of " << n << " bytes";
        EXPECT_EQ(result.consumed, 0);
    }
}

TEST(FrameCodec, RefusesBadHeadersAsSoonAsTheyShow) {
    struct Case {
        const char* name;
        QByteArray input;
    };
    // The inputs stop at or soon after the offending field, so a decoder that waited for 16 bytes
    // before looking would answer Incomplete and fail. That matters on a live connection, where a
    // peer speaking something else might never send the rest.
    const Case cases[] = {
        {"wrong first byte", bytes({'X'})},
        {"wrong magic", bytes({'S', 'T', 'F', 'Q'})},
        {"HTTP instead", QByteArray("GET / HTTP/1.1\r\n")},
        {"version 2", bytes({'S', 'T', 'F', 'P', 2})},
        {"version 0", bytes({'S', 'T', 'F', 'P', 0, 1})},
        {"kind 0", bytes({'S', 'T', 'F', 'P', 1, 0})},
        {"kind 4", bytes({'S', 'T', 'F', 'P', 1, 4, 0, 8})},
        // Header alone, claiming one byte over the maximum or 4 GiB: refused without waiting for the payload.
        {"one byte too long", bytes({'S', 'T', 'F', 'P', 1, 2, 0, 8, 0, 0, 0, 1, 0, 0x10, 0, 1})},
        {"4 GiB", bytes({'S', 'T', 'F', 'P', 1, 2, 0, 8, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF})},
    };
    for (const Case& c : cases) {
        DecodeResult result = decodeFrame(c.input);
        EXPECT_EQ(result.status, DecodeStatus::Bad) << c.name;
        EXPECT_EQ(result.consumed, 0) << c.name;
        // The error is a C string, so it is compared by content; a Bad result has to say what was
        // wrong.
        EXPECT_STRNE(result.error, "") << c.name;
    }
}

TEST(FrameCodec, TakesAFrameOfExactlyTheMaximum) {
    // The bound itself is allowed. The payload is a run of 'x', no valid reply, which decodeFrame
    // takes because it does not look inside a payload.
    const Frame big{FrameKind::Reply, 145, 3, QByteArray(kMaxPayloadSize, 'x')};
    DecodeResult result = decodeFrame(encodeFrame(big));
    ASSERT_EQ(result.status, DecodeStatus::Ok);
    EXPECT_EQ(result.frame, big);
}

TEST(Payloads, AttendanceEventOnLiteralBytes) {
    // enroll "25" then isInvalid, state, method, 2026-3-7 8:5:9, work code; UTF-8 text with a u16 length.
    const QByteArray payload =
        bytes({0, 2, '2', '5', 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0x07, 0xEA, 0,    0,
               0, 3, 0,   0,   0, 7, 0, 0, 0, 8, 0, 0, 0, 5, 0, 0, 0, 9, 0xFF, 0xFF, 0xFF, 0xFF});
    // The three numbers after the text are 0, 1 and 2, so swapped fields would show. The work code
    // -1 must come out as four 0xFF bytes, which makes these numbers signed.
    AttendanceEvent expected{QStringLiteral("25"), 0, 1, 2, {2026, 3, 7, 8, 5, 9}, -1};
    // Writer and reader are each held against the literal bytes; a round trip alone would pass if
    // both had the same mistake.
    EXPECT_EQ(writeAttendanceEvent(expected), payload);
    EXPECT_EQ(readAttendanceEvent(payload), expected);

    AttendanceEvent spaced = expected;
    spaced.enrollNumber = QStringLiteral(" 7 ");  // spaces are part of the number and survive the trip
    EXPECT_EQ(readAttendanceEvent(writeAttendanceEvent(spaced)), spaced);
}

TEST(Payloads, ReadersRefuseMalformedPayloads) {
    const QByteArray event = writeAttendanceEvent({QStringLiteral("25"), 0, 0, 1, {2026, 1, 2, 3, 4, 5}, 0});
    EXPECT_FALSE(readAttendanceEvent(event.left(event.size() - 1)));  // short
    EXPECT_FALSE(readAttendanceEvent(event + '\0'));                  // trailing byte
    // Byte 2 is the first of the text, after its two-byte length. 0xC3 needs a byte from 0x80 to
    // 0xBF behind it and finds '5', which is 0x35; the length still fits, so only the UTF-8 check
    // can refuse this.
    QByteArray badUtf8 = event;
    badUtf8[2] = static_cast<char>(0xC3);  // a lead byte followed by '5'
    EXPECT_FALSE(readAttendanceEvent(badUtf8));
    // The writer does not enforce the limit, so the reader has to: one character over is refused,
    // and exactly kMaxTextBytes is taken. The digit 9 is one byte in UTF-8, which makes characters
    // and bytes the same here.
    const QByteArray longText = PayloadWriter().text(QString(kMaxTextBytes + 1, u'9')).bytes();
    EXPECT_FALSE(PayloadReader(longText).text());
    EXPECT_TRUE(PayloadReader(PayloadWriter().text(QString(kMaxTextBytes, u'9')).bytes()).text());

    EXPECT_FALSE(readStatusReply(bytes({0, 0, 0, 9})));            // unknown status
    EXPECT_FALSE(readLoadReply(bytes({0, 0, 0, 3, 0, 0, 0, 1})));  // a refusal carries nothing more
    // With a status other than Ok the reply is the status alone, so the same four bytes serve as a
    // load reply and the count is simply not there.
    EXPECT_EQ(readLoadReply(writeStatusReply(ReplyStatus::UnknownTerminal))->status, ReplyStatus::UnknownTerminal);
    // The layout is right and only the value is impossible: readers check ranges as well as sizes.
    EXPECT_FALSE(readLoadReply(writeLoadReply({ReplyStatus::Ok, 1, -1})));  // negative count
    EXPECT_FALSE(readKeyEvent(bytes({0, 0, 5})));
}

// The first form of the event is empty and still reads; a reason is one i32 of 1 or more, with one form per value.
TEST(Payloads, DisconnectedEventCarriesAnOptionalReason) {
    struct Case {
        QByteArray payload;
        std::optional<DisconnectReason> read;
    };
    const Case cases[] = {
        {{}, DisconnectReason::NotGiven},
        {bytes({0, 0, 0, 1}), DisconnectReason::ReplacedByAnotherClient},
        {bytes({0, 0, 0, 2}), DisconnectReason::ShuttingDown},
        {bytes({0, 0, 0, 4}), DisconnectReason::ProtocolError},
        {bytes({0, 0, 1, 0}), static_cast<DisconnectReason>(256)},  // a newer terminal's reason, kept as it came
        {bytes({0, 0, 0, 0}), std::nullopt},                        // "none" is the empty payload
        {bytes({0xFF, 0xFF, 0xFF, 0xFF}), std::nullopt},            // the station's own reasons never travel
        {bytes({0, 0, 1}), std::nullopt},
        {bytes({0, 0, 0, 1, 0}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.toHex().toStdString());
        EXPECT_EQ(readDisconnectedEvent(c.payload), c.read);
        if (c.read) {
            EXPECT_EQ(writeDisconnectedEvent(*c.read), c.payload);
        }
    }
    EXPECT_EQ(writeDisconnectedEvent(DisconnectReason::NoGoodbye), QByteArray());
}

TEST(Payloads, FetchReplyRoundTripsAndRefusesCountsItCannotHold) {
    // Two numbers of different lengths make the entries differ in size, so a reader that stepped
    // by a fixed amount would lose its place at the second one.
    FetchReply reply{ReplyStatus::Ok, 9, 4096, {}};
    reply.entries.push_back({QStringLiteral("25"), 1, 0, {2026, 12, 22, 8, 0, 0}, 0});
    reply.entries.push_back({QStringLiteral("1001"), 1, 1, {2025, 1, 31, 17, 30, 59}, 3});
    const QByteArray payload = writeFetchReply(reply);
    EXPECT_EQ(payload.size(), kFetchReplyFixedSize + logEntrySize(reply.entries[0]) + logEntrySize(reply.entries[1]));
    EXPECT_EQ(readFetchReply(payload), reply);

    // A count of 4096 with the bytes of two entries must be refused before anything is reserved for it.
    QByteArray lying = payload;
    // The count takes bytes 12 to 15, big endian. It was 2; writing 10 00 into its lower half
    // makes it 4096.
    lying[14] = 0x10;
    lying[15] = 0x00;
    EXPECT_FALSE(readFetchReply(lying));
    lying[14] = 0x10;
    lying[15] = 0x01;  // 4097: over the most one fetch may carry
    EXPECT_FALSE(readFetchReply(lying));
}

TEST(Payloads, RequestsRoundTrip) {
    EXPECT_EQ(readFetchRequest(writeFetchRequest({1, 0xFFFFFFF0u, 8192, 4096})),
              (FetchRequest{1, 0xFFFFFFF0u, 8192, 4096}));
    EXPECT_EQ(readClearRequest(writeClearRequest({1, 5, 100000})), (ClearRequest{1, 5, 100000}));
    EXPECT_EQ(readClockRequest(writeClockRequest({1, {2026, 12, 22, 8, 0, 0}})),
              (ClockRequest{1, {2026, 12, 22, 8, 0, 0}}));
    EXPECT_EQ(readTerminalRequest(writeTerminalRequest({1})), (TerminalRequest{1}));
    EXPECT_EQ(readClearReply(writeClearReply({ReplyStatus::Ok, 1000, 2})), (ClearReply{ReplyStatus::Ok, 1000, 2}));
    EXPECT_FALSE(readClearRequest(writeFetchRequest({1, 5, 0, 1})));  // a fetch is no clear
    // A clock is read as the terminal sends it, its fields unchecked; a refusal is the status alone.
    EXPECT_EQ(readClockReply(writeClockReply({ReplyStatus::Ok, {1999, 2, 30, 25, 0, 0}})),
              (ClockReply{ReplyStatus::Ok, {1999, 2, 30, 25, 0, 0}}));
    EXPECT_EQ(writeClockReply({ReplyStatus::Unsupported, {2026, 1, 1, 0, 0, 0}}),
              writeStatusReply(ReplyStatus::Unsupported));
    EXPECT_EQ(readClockReply(writeStatusReply(ReplyStatus::Unsupported))->status, ReplyStatus::Unsupported);
    EXPECT_FALSE(readClockReply(writeClockReply({ReplyStatus::Ok, {2026, 1, 1, 0, 0, 0}}).chopped(4)));
}

// Random, truncated, mutated and oversized input: no crash, nothing read past the buffer (run it under the asan
// preset), a decision for every input, and Ok only for a frame that encodes back to the bytes it took.
TEST(FrameCodecFuzz, SurvivesRandomAndMutatedInput) {
    // A fixed seed: each run makes the same inputs, so a failing round can be repeated.
    QRandomGenerator random(20261222);
    // One valid frame of each kind, so that damaged copies reach the request, event and reply
    // cases and not just the magic check.
    std::vector<QByteArray> seeds = {
        kArmRequestBytes,
        encodeFrame(
            {FrameKind::Event, 25, 0, writeAttendanceEvent({QStringLiteral("25"), 0, 0, 1, {2026, 1, 2, 3, 4, 5}, 0})}),
        encodeFrame(
            {FrameKind::Reply, 145, 2,
             writeFetchReply({ReplyStatus::Ok, 1, 0, {{QStringLiteral("7"), 1, 0, {2026, 1, 1, 0, 0, 0}, 0}}})}),
    };
    int ok = 0;
    int bad = 0;
    for (int round = 0; round < 20000; ++round) {
        QByteArray input;
        // The four sorts of input take turns, 5,000 rounds each.
        switch (round % 4) {
            case 0: {  // noise, sometimes with a valid magic in front
                // Lengths run from 0 to 63, so the empty input occurs too. Without the magic put
                // in front, noise would nearly always be refused at its first byte and the later
                // header checks would hardly be reached.
                input.resize(random.bounded(64));
                for (char& c : input) {
                    c = static_cast<char>(random.bounded(256));
                }
                if (random.bounded(2) == 0) {
                    input.prepend(QByteArray(kMagic, 4));
                }
                break;
            }
            case 1:  // truncated seed
                input = seeds[random.bounded(static_cast<quint32>(seeds.size()))];
                // The bound is one more than the size because bounded() leaves its upper end out:
                // a seed can be cut to nothing or left whole.
                input.truncate(random.bounded(static_cast<quint32>(input.size() + 1)));
                break;
            case 2: {  // seed with a few bytes flipped
                input = seeds[random.bounded(static_cast<quint32>(seeds.size()))];
                // One to three bytes are overwritten. The same place may be drawn twice, or a byte
                // replaced by itself, so some inputs remain intact frames.
                for (int i = 0, n = 1 + random.bounded(3); i < n; ++i) {
                    input[random.bounded(static_cast<quint32>(input.size()))] = static_cast<char>(random.bounded(256));
                }
                break;
            }
            default: {  // header with a random length
                // The first 12 bytes of a good header; the four length bytes follow, highest
                // first. The maximum payload is 1,048,576 bytes, so about 4,095 of 4,096 random
                // 32-bit lengths exceed it and are Bad.
                input = seeds[0].left(12);
                const quint32 length = random.generate();
                for (int shift = 24; shift >= 0; shift -= 8) {
                    input.append(static_cast<char>((length >> shift) & 0xFF));
                }
                break;
            }
        }
        DecodeResult result = decodeFrame(input);
        ASSERT_GE(result.consumed, 0);
        ASSERT_LE(result.consumed, input.size());
        if (result.status == DecodeStatus::Ok) {
            ++ok;
            ASSERT_LE(result.frame.payload.size(), static_cast<qsizetype>(kMaxPayloadSize));
            // An accepted frame must account for exactly the bytes it took: had the decoder
            // skipped or altered one, encoding would give something else.
            ASSERT_EQ(encodeFrame(result.frame), input.left(result.consumed));
            // Whatever the payload is, the readers give a value or none, never more than they were given.
            (void)readAttendanceEvent(result.frame.payload);
            (void)readFetchReply(result.frame.payload);
            (void)readLoadReply(result.frame.payload);
            (void)readClearRequest(result.frame.payload);
            (void)readClockRequest(result.frame.payload);
        } else {
            // Incomplete and Bad alike take nothing; only Bad is counted, since a cut-off seed
            // being Incomplete is no refusal.
            ASSERT_EQ(result.consumed, 0);
            bad += result.status == DecodeStatus::Bad ? 1 : 0;
        }
    }
    // The mix must reach both outcomes, or the test exercised nothing.
    EXPECT_GT(ok, 100);
    // The random-length headers alone give close to 5,000, so falling under 1,000 would mean that
    // the length check or the mix had changed.
    EXPECT_GT(bad, 1000);
}

}  // namespace
}  // namespace station::protocol
