// A settings file is any bytes: its value is the decode of every byte, one character each, nothing trimmed. The
// target decodes the bytes as readSettingFile does, without the file, and checks the codec's contract on them;
// then reads the value as node1.txt's server address and as node2.txt's terminal address are read, and checks what
// an accepted address promises, and as node2.txt's terminals are read, and checks that an accepted list writes back
// to itself.

#include "codec.h"
#include "fuzz_support.h"
#include "server_address.h"
#include "settings.h"
#include "status_words.h"
#include "terminal_address.h"

#include <algorithm>

namespace {

using station::kScrambleOffset;

bool allCodesWithin(const QString& text, int lowest, int highest) {
    return std::all_of(text.begin(), text.end(),
                       [&](QChar c) { return c.unicode() >= lowest && c.unicode() <= highest; });
}

// Decoding succeeds exactly when every code stays within 0..255 after the shift, gives one character per input
// character, and encoding the value gives the text back.
void checkDecode(const QString& text) {
    const std::optional<QString> value = station::shiftDecode(text);
    FUZZ_CHECK(value.has_value() == allCodesWithin(text, 0, 0xFF - kScrambleOffset));
    if (!value) {
        return;
    }
    FUZZ_CHECK(value->size() == text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        FUZZ_CHECK(value->at(i).unicode() == text.at(i).unicode() + kScrambleOffset);
    }
    const std::optional<QString> back = station::shiftEncode(*value);
    FUZZ_CHECK(back.has_value() && *back == text);
}

// The mirror image, for a value being scrambled.
void checkEncode(const QString& text) {
    const std::optional<QString> scrambled = station::shiftEncode(text);
    FUZZ_CHECK(scrambled.has_value() == allCodesWithin(text, kScrambleOffset, 0xFF));
    if (!scrambled) {
        return;
    }
    FUZZ_CHECK(scrambled->size() == text.size());
    const std::optional<QString> back = station::shiftDecode(*scrambled);
    FUZZ_CHECK(back.has_value() && *back == text);
}

// An accepted address is the text as written behind its scheme, so that a plain one goes into URLs byte for byte;
// its host is a name or an IPv6 address, its port a real one, its path empty or from a "/" on.
void checkServerAddress(const QString& text) {
    const station::StatusOr<station::ServerAddress> address = station::ServerAddress::parse(text);
    if (!address) {
        FUZZ_CHECK(station::describeStatus(address.status()).contains(QStringLiteral("node1.txt")));
        return;
    }
    const QByteArray base = address->urlBase();
    if (address->isTls()) {
        FUZZ_CHECK(base == "https://" + text.mid(8).toUtf8());
    } else {
        FUZZ_CHECK(base == "http://" + text.toUtf8());
    }
    FUZZ_CHECK(!address->host().isEmpty() && !address->host().contains(u'@') && !address->host().contains(u'/'));
    FUZZ_CHECK(address->port() >= 1 && address->port() <= 65535);
    FUZZ_CHECK(address->path().isEmpty() || address->path().startsWith(u'/'));
    FUZZ_CHECK(base.endsWith(address->path().toUtf8()));
    for (QChar c : text) {
        FUZZ_CHECK(c.unicode() > 0x20 && c.unicode() != 0x7f && c != u'?' && c != u'#' && !c.isSpace());
    }
}

// The same value read as node2.txt's terminal address: an accepted one is a host that holds no space, control
// character or "/", which the lookup, the ping and the connect read alike, and a port from 1 to 65535, written back
// as it was given.
void checkTerminalAddress(const QString& text) {
    const station::StatusOr<station::TerminalAddress> address = station::TerminalAddress::parse(text, 4370);
    if (!address) {
        FUZZ_CHECK(station::describeStatus(address.status()).contains(QStringLiteral("node2.txt")));
        return;
    }
    FUZZ_CHECK(!address->host().isEmpty() && !address->host().contains(u'/'));
    FUZZ_CHECK(address->port() >= 1 && address->port() <= 65535);
    FUZZ_CHECK(text.contains(address->host()));
    for (QChar c : text) {
        FUZZ_CHECK(c.unicode() > 0x20 && c.unicode() != 0x7f && !c.isSpace());
    }
}

// One address is the whole value, as it always was; a list has one terminal or more, each trimmed, none twice, and
// written as the station writes it, it reads back as the same list.
void checkTerminalList(const QString& value) {
    const station::StatusOr<QList<station::TerminalSetting>> terminals = station::readTerminalList(value);
    if (!terminals) {
        FUZZ_CHECK(!station::describeStatus(terminals.status()).isEmpty());
        return;
    }
    FUZZ_CHECK(!terminals->isEmpty() && terminals->size() <= station::kMaxTerminals);
    if (!value.contains(u'\n')) {
        FUZZ_CHECK(terminals->size() == 1 && terminals->first().address == value && terminals->first().name.isEmpty());
    }
    for (const station::TerminalSetting& terminal : *terminals) {
        FUZZ_CHECK(!terminal.address.contains(u'\n') && !terminal.name.contains(u'\n'));
        FUZZ_CHECK(terminal.name.size() <= station::kMaxTerminalNameChars);
        if (value.contains(u'\n')) {
            FUZZ_CHECK(!terminal.address.isEmpty() && !terminal.address.startsWith(u' ') &&
                       !terminal.address.endsWith(u' ') && !terminal.address.contains(u'='));
        }
    }
    const station::StatusOr<QList<station::TerminalSetting>> again =
        station::readTerminalList(station::terminalListText(*terminals));
    FUZZ_CHECK(again.isOk() && *again == *terminals);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes = station::fuzz::inputView(data, size);
    const QString file = QString::fromLatin1(bytes);
    FUZZ_CHECK(file.size() == bytes.size());
    checkDecode(file);
    checkEncode(file);
    if (const std::optional<QString> value = station::shiftDecode(file)) {
        checkServerAddress(*value);
        checkTerminalAddress(*value);
        checkTerminalList(*value);
    }
    // Read as UTF-8 the same bytes give characters above 255 (and surrogate halves), which the codec must refuse
    // rather than fold into a single byte.
    const QString wide = QString::fromUtf8(bytes);
    checkDecode(wide);
    checkEncode(wide);
    return 0;
}
