#pragma once

// Shared by the fuzz targets. A broken property aborts with a message, so that libFuzzer and the replay driver
// both treat it like a crash and keep the input that caused it.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define FUZZ_CHECK(condition)                                              \
    do {                                                                   \
        if (!(condition)) {                                                \
            ::station::fuzz::failProperty(__FILE__, __LINE__, #condition); \
        }                                                                  \
    } while (false)

namespace station::fuzz {

[[noreturn]] inline void failProperty(const char* file, int line, const char* condition) {
    std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, condition);
    std::abort();
}

// The input as a view, without a copy: ASan then catches any read past its end.
inline QByteArrayView inputView(const std::uint8_t* data, std::size_t size) {
    return QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

inline bool sameBytes(const QByteArray& a, QByteArrayView b) {
    return a.size() == b.size() && (a.isEmpty() || std::memcmp(a.constData(), b.data(), a.size()) == 0);
}

// Qt's own warnings and the station's info lines would flood the fuzzer's output at every input.
inline void silenceQtMessages() {
    static const bool silenced = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return true;
    }();
    (void)silenced;
}

// Takes typed fields off the front of the input. Once the input runs out every field is zero or empty, so any
// input gives a complete set of fields.
class FieldReader {
public:
    explicit FieldReader(QByteArrayView bytes) : m_bytes(bytes) {}

    quint8 byte() { return m_position < m_bytes.size() ? static_cast<quint8>(m_bytes[m_position++]) : 0; }

    qint32 int32() {
        quint32 value = 0;
        for (int i = 0; i < 4; ++i) {
            value = (value << 8) | byte();
        }
        return static_cast<qint32>(value);
    }

    // One length byte (cut to maxBytes and to what is left), then that many bytes.
    QByteArray bytes(int maxBytes) {
        const qsizetype wanted = qMin<qsizetype>(byte(), maxBytes);
        const qsizetype length = qMin<qsizetype>(wanted, m_bytes.size() - m_position);
        QByteArray out = m_bytes.sliced(m_position, length).toByteArray();
        m_position += length;
        return out;
    }

private:
    QByteArrayView m_bytes;
    qsizetype m_position = 0;
};

}  // namespace station::fuzz
