#include "clock_sync.h"

#include "status_words.h"
#include "terminal_logging.h"
#include "terminal_messages.h"

namespace station {
namespace {

const QString kSynchronised = QStringLiteral("Waktu sudah disinkronisasi..");
const QString kNotConnected = QStringLiteral("Koneksi ke alat FP / Server belum berhasil ");

// The time as the operator reads it: "2026-12-05 08:05:09".
QString shown(const CivilTime& t) {
    return t.liveDateText() + u' ' + t.timeText();
}

}  // namespace

ClockSync::ClockSync(const Settings& settings, TerminalLink& link, ServerRequests& server, IndicatorView& indicators,
                     OperatorPrompt& prompt, ProgressView& progress, ActivityLog& log, QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_link(link),
      m_server(server),
      m_indicators(indicators),
      m_prompt(prompt),
      m_progress(progress),
      m_log(log) {
    connect(&m_link, &TerminalLink::clockSet, this, &ClockSync::onClockSet);
}

void ClockSync::syncClock() {
    if (m_step != Step::Idle || !m_prompt.ask(QStringLiteral("SINKRONISASI WAKTU MESIN FP?"))) {
        return;
    }
    const StationState indicated = m_indicators.shownState();
    if (!indicated.terminalLinkUp || indicated.server.reach != Reach::Up) {
        conclude(kNotConnected);
        return;
    }
    if (!m_server.fetchServerTime([this](const StatusOr<ServerTime>& time) { onServerTime(time); })) {
        conclude(
            QStringLiteral("Permintaan lain ke server masih berjalan, jam Mesin FP tidak diubah. Silakan ulangi "
                           "sebentar lagi. "));
        return;
    }
    m_step = Step::AskingServer;
    m_progress.begin(QStringLiteral("Meminta waktu dari server..."), [this] { m_server.cancel(); });
}

void ClockSync::onServerTime(const StatusOr<ServerTime>& time) {
    if (m_step != Step::AskingServer) {
        return;
    }
    m_progress.end();
    if (!time) {
        conclude(time.status().isStopped()
                     ? QStringLiteral("Sinkronisasi waktu dibatalkan, jam Mesin FP tidak diubah. ")
                     : QStringLiteral("Server tidak menjawab permintaan waktu (%1), jam Mesin FP tidak diubah. ")
                           .arg(describeStatus(time.status())));
    } else if (!time->isReal()) {
        // A short or garbled reply reads as zeros or impossible values; the terminal keeps its own clock.
        qCWarning(lcTerminal) << "server time refused:" << shown(*time);
        conclude(QStringLiteral("Waktu dari server tidak sah (%1), jam Mesin FP tidak diubah. ").arg(shown(*time)));
    } else if (!time->isTerminalTime()) {
        // A real date the terminal cannot hold (the year 9999, or 1000 from "1e3") would stamp every later punch.
        qCWarning(lcTerminal) << "server time outside the terminal's calendar:" << shown(*time);
        conclude(QStringLiteral("Waktu dari server (%1) di luar kalender Mesin FP (tahun %2 sampai %3), jam "
                                "Mesin FP tidak diubah. ")
                     .arg(shown(*time))
                     .arg(kTerminalFirstYear)
                     .arg(kTerminalLastYear));
    } else {
        // The terminal is connected afresh and its clock set beside the window; onClockSet tells the outcome. A
        // terminal asked to set its clock may already have done so: that step is let finish, without a cancel.
        m_step = Step::SettingClock;
        m_time = *time;
        m_progress.begin(QStringLiteral("Mengatur jam Mesin FP ke %1").arg(shown(*time)), nullptr);
        m_link.setClock(m_settings.terminalIp, *time);
    }
}

void ClockSync::onClockSet(const TerminalStatus& connected, const TerminalStatus& set) {
    if (m_step != Step::SettingClock) {
        return;
    }
    m_progress.end();
    if (set) {
        emit clockSet(m_time);
    }
    if (m_link.isStopping()) {
        m_step = Step::Idle;
        emit finished();
        return;
    }
    conclude(outcomeText(m_time, connected, set));
}

void ClockSync::conclude(const QString& message) {
    m_step = Step::Idle;
    m_prompt.inform(message);
    m_log.focusActivityLog();
    emit finished();
}

QString ClockSync::outcomeText(const CivilTime& time, const TerminalStatus& connected, const TerminalStatus& set) {
    if (set) {
        return kSynchronised;
    }
    qCWarning(lcTerminal).noquote() << "clock not set:" << describeTerminalStatus(set);
    // Saying "synchronised" when the clock was not set would leave the terminal wrong without anyone knowing. A
    // terminal that answered and refused the time is not a connection problem: the link is fine, the time is not.
    if (connected && set.code() == TerminalStatus::Code::Refused) {
        return QStringLiteral("Mesin FP tidak menerima waktu dari server (%1): %2. Jam Mesin FP tidak diubah. ")
            .arg(shown(time), describeTerminalStatus(set));
    }
    return kNotConnected + QStringLiteral("(%1). Jam Mesin FP tidak diubah. ").arg(describeTerminalStatus(set));
}

}  // namespace station
