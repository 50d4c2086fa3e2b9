#pragma once

#include "ping_platform.h"

#include <QSet>
#include <QtEndian>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace station::testing {

// A scripted ping platform that records every call. Dotted text is parsed by the C library, so the classic forms
// behave as on the station. Any call may overwrite the last error, as a real system call may, so a caller that
// reads it late sees the wrong code.
class FakePingPlatform : public PingPlatform {
public:
    static constexpr int kClobbered = -999;

    // --- the script ---
    int startResult = 0;
    bool endFails = false;
    int endError = 10093;
    std::optional<QList<quint32>> lookupResult;  // nothing: the lookup fails with lookupError
    int lookupError = 11001;
    bool addressToTextFails = false;
    bool openFails = false;
    int openError = 13;
    QSet<quint32> answering;  // destinations that reply; everything else times out with sendError
    int sendError = 11010;
    quint32 replyStatus = 0;
    quint32 replyRoundTripMs = 0;
    bool closeFails = false;
    int closeError = 6;
    std::function<void()> duringEcho;  // runs while the echo waits

    // --- what was called ---
    QList<QByteArray> parsed;
    int starts = 0;
    int ends = 0;
    QList<QByteArray> lookups;
    int opens = 0;
    int closes = 0;
    struct Echo {
        quint32 destination;
        QByteArray payload;
        quint32 replySize;
        int timeoutMs;
    };
    QList<Echo> echoes;

    static quint32 address(const char* dotted) { return inet_addr(dotted); }

    quint32 dottedToAddress(const QByteArray& text) override {
        parsed.append(text);
        m_lastError = kClobbered;
        return inet_addr(text.constData());
    }
    int startNameService() override {
        ++starts;
        m_lastError = kClobbered;
        return startResult;
    }
    int endNameService() override {
        ++ends;
        m_lastError = endFails ? endError : kClobbered;
        return endFails ? 1 : 0;
    }
    std::optional<QList<quint32>> lookupHost(const QByteArray& name) override {
        lookups.append(name);
        m_lastError = lookupResult ? kClobbered : lookupError;
        return lookupResult;
    }
    std::optional<QByteArray> addressToText(quint32 value) override {
        m_lastError = kClobbered;
        if (addressToTextFails) {
            return std::nullopt;
        }
        in_addr in{};
        in.s_addr = value;
        return QByteArray(inet_ntoa(in));
    }
    EchoHandle openEcho() override {
        ++opens;
        m_lastError = openFails ? openError : kClobbered;
        return openFails ? kInvalidEchoHandle : 42;
    }
    quint32 sendEcho(EchoHandle handle, quint32 destination, QByteArrayView payload, char* replyBuffer,
                     quint32 replySize, int timeoutMs) override {
        EXPECT_EQ(handle, 42);
        echoes.append({destination, payload.toByteArray(), replySize, timeoutMs});
        if (duringEcho) {
            duringEcho();
        }
        if (!answering.contains(destination)) {
            m_lastError = sendError;
            return 0;
        }
        m_lastError = kClobbered;
        std::memset(replyBuffer, 0, replySize);
        std::memcpy(replyBuffer, &destination, 4);
        qToLittleEndian<quint32>(replyStatus, replyBuffer + 4);
        qToLittleEndian<quint32>(replyRoundTripMs, replyBuffer + kEchoReplyRoundTripOffset);
        return 1;
    }
    bool closeEcho(EchoHandle handle) override {
        EXPECT_EQ(handle, 42);
        ++closes;
        m_lastError = closeFails ? closeError : kClobbered;
        return !closeFails;
    }
    int lastError() override { return m_lastError; }

private:
    int m_lastError = 0;
};

}  // namespace station::testing
