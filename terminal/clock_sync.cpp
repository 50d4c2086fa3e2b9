#include "clock_sync.h"

#include "status_words.h"
#include "terminal_logging.h"

#include <QDate>
#include <QTime>

namespace station {
namespace {

const QString kSynchronised = QStringLiteral("Waktu sudah disinkronisasi..");
const QString kNotConnected = QStringLiteral("Koneksi ke alat FP / Server belum berhasil ");

QString shown(const ServerTime& t) {
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(t.year)
        .arg(t.month, 2, 10, QLatin1Char('0'))
        .arg(t.day, 2, 10, QLatin1Char('0'))
        .arg(t.hour, 2, 10, QLatin1Char('0'))
        .arg(t.minute, 2, 10, QLatin1Char('0'))
        .arg(t.second, 2, 10, QLatin1Char('0'));
}

}  // namespace

bool isRealDateTime(const ServerTime& t) {
    return QDate::isValid(t.year, t.month, t.day) && t.year > 0 && QTime::isValid(t.hour, t.minute, t.second);
}

bool isInTerminalCalendar(const ServerTime& t) {
    return t.year >= kTerminalFirstYear && t.year <= kTerminalLastYear;
}

ClockSync::ClockSync(const Settings& settings, TerminalControl& terminal, ServerTimeSource& server,
                     IndicatorBoxes& boxes, OperatorPrompt& prompt, ActivityLog& log)
    : m_settings(settings), m_terminal(terminal), m_server(server), m_boxes(boxes), m_prompt(prompt), m_log(log) {}

void ClockSync::syncClock() {
    if (!m_prompt.ask(QStringLiteral("SINKRONISASI WAKTU MESIN FP?"))) {
        return;
    }
    if (!isConnectedWord(m_boxes.linkBoxText()) || !isConnectedWord(m_boxes.serverBoxText())) {
        m_prompt.inform(kNotConnected);
        m_log.focusActivityLog();
        return;
    }

    const StatusOr<ServerTime> time = m_server.fetchServerTime();
    if (!time) {
        m_prompt.inform(QStringLiteral("Server tidak menjawab permintaan waktu (%1), jam Mesin FP tidak diubah. ")
                            .arg(time.status().message()));
    } else if (!isRealDateTime(*time)) {
        // A short or garbled reply reads as zeros or impossible values; the terminal keeps its own clock.
        qCWarning(lcTerminal) << "server time refused:" << shown(*time);
        m_prompt.inform(
            QStringLiteral("Waktu dari server tidak sah (%1), jam Mesin FP tidak diubah. ").arg(shown(*time)));
    } else if (!isInTerminalCalendar(*time)) {
        // A real date the terminal cannot hold (the year 9999, or 1000 from "1e3") would stamp every later punch.
        qCWarning(lcTerminal) << "server time outside the terminal's calendar:" << shown(*time);
        m_prompt.inform(QStringLiteral("Waktu dari server (%1) di luar kalender Mesin FP (tahun %2 sampai %3), jam "
                                       "Mesin FP tidak diubah. ")
                            .arg(shown(*time))
                            .arg(kTerminalFirstYear)
                            .arg(kTerminalLastYear));
    } else {
        m_prompt.inform(setClock(*time));
    }
    m_log.focusActivityLog();
}

QString ClockSync::setClock(const ServerTime& time) {
    const TerminalStatus connected = m_terminal.connectTerminal(m_settings.terminalIp, kTerminalPort);
    const TerminalStatus set = connected ? m_terminal.setTerminalClock(kTerminalNumber, time.year, time.month, time.day,
                                                                       time.hour, time.minute, time.second)
                                         : connected;
    if (set) {
        return kSynchronised;
    }
    qCWarning(lcTerminal) << "clock not set:" << set.message();
    // Saying "synchronised" when the clock was not set would leave the terminal wrong without anyone knowing. A
    // terminal that answered and refused the time is not a connection problem: the link is fine, the time is not.
    if (connected && set.code() == TerminalStatus::Code::Refused) {
        return QStringLiteral("Mesin FP tidak menerima waktu dari server (%1): %2. Jam Mesin FP tidak diubah. ")
            .arg(shown(time), set.message());
    }
    return kNotConnected + QStringLiteral("(%1). Jam Mesin FP tidak diubah. ").arg(set.message());
}

}  // namespace station
