/*
 * Carries one operator request through a chain of callbacks: a question, a request for the
 * server's time, then one clock setting after another. m_step says which answer is awaited, and an
 * answer that arrives in any other step is dropped. During the setting, m_results is both the
 * record of outcomes and the cursor, since its size is the index of the next site. Each path that
 * gets past the question and the running check goes back to Idle and emits finished, through
 * conclude with a message or, when a link is stopping, through finish without one.
 */
#include "clock_sync.h"

#include "status_words.h"
#include "terminal_logging.h"
#include "terminal_messages.h"
#include "text.h"

#include <QStringList>

#include <algorithm>

namespace station {
namespace {

const QString kSynchronised = QStringLiteral("Waktu sudah disinkronisasi..");
const QString kNotConnected = QStringLiteral("Koneksi ke alat FP / Server belum berhasil ");

// The time as the operator reads it: "2026-12-05 08:05:09".
QString shown(const CivilTime& t) {
    return t.liveDateText() + u' ' + t.timeText();
}

}  // namespace

ClockSync::ClockSync(QList<ClockSite> sites, ServerRequests& server, IndicatorView& indicators, OperatorPrompt& prompt,
                     ProgressView& progress, ActivityLog& log, QObject* parent)
    : QObject(parent),
      m_sites(std::move(sites)),
      m_server(server),
      m_indicators(indicators),
      m_prompt(prompt),
      m_progress(progress),
      m_log(log) {
    // The link's signal carries only the two statuses, so the lambda captures the site's index by
    // value to tell onClockSet whose answer it is. The index stays right because m_sites is not
    // changed after construction.
    for (int site = 0; site < m_sites.size(); ++site) {
        connect(m_sites[site].link, &TerminalLink::clockSet, this,
                [this, site](const TerminalStatus& connected, const TerminalStatus& set) {
                    onClockSet(site, connected, set);
                });
    }
}

ClockSync::ClockSync(const Settings& settings, TerminalLink& link, ServerRequests& server, IndicatorView& indicators,
                     OperatorPrompt& prompt, ProgressView& progress, ActivityLog& log, QObject* parent)
    : ClockSync({ClockSite{TerminalPlace::first(settings), &link}}, server, indicators, prompt, progress, log, parent) {
}

void ClockSync::syncClock() {
    // The step is tested first, so a request made during a running sync does not even bring up the
    // question.
    if (m_step != Step::Idle || !m_prompt.ask(QStringLiteral("SINKRONISASI WAKTU MESIN FP?"))) {
        return;
    }
    const StationState indicated = m_indicators.shownState();
    const bool anyLinkUp = std::any_of(indicated.terminals.begin(), indicated.terminals.end(),
                                       [](const TerminalState& terminal) { return terminal.linkUp; });
    // One terminal with its link up is enough to go on; setNext passes over the others.
    if (!anyLinkUp || indicated.server.reach != Reach::Up) {
        conclude(kNotConnected);
        return;
    }
    // A false return means the request was not taken. The step moves on only after this call, so
    // the answer has to come after it returns: onServerTime drops one that comes while the step is
    // still Idle.
    if (!m_server.fetchServerTime([this](const StatusOr<ServerTime>& time) { onServerTime(time); })) {
        conclude(
            QStringLiteral("Permintaan lain ke server masih berjalan, jam Mesin FP tidak diubah. Silakan ulangi "
                           "sebentar lagi. "));
        return;
    }
    m_step = Step::AskingServer;
    // Cancelling only stops the request and leaves m_step alone; a stopped status reaching
    // onServerTime is what ends the sync.
    m_progress.begin(QStringLiteral("Meminta waktu dari server..."), [this] { m_server.cancel(); });
}

void ClockSync::onServerTime(const StatusOr<ServerTime>& time) {
    if (m_step != Step::AskingServer) {
        return;
    }
    // Closes the wait for the server before a message is shown or the second progress view begins.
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
        // Each terminal is connected afresh and its clock set beside the window, in turn; onClockSet takes each
        // outcome. A terminal asked to set its clock may already have done so: that step is let finish, without a
        // cancel.
        m_step = Step::SettingClock;
        m_time = *time;
        // Results of an earlier sync would make setNext start past the first site, or go straight
        // to finish.
        m_results.clear();
        m_progress.begin(QStringLiteral("Mengatur jam Mesin FP%1 ke %2").arg(whichTerminal(0), shown(*time)), nullptr);
        setNext();
    }
}

void ClockSync::setNext() {
    const StationState indicated = m_indicators.shownState();
    // Runs until one terminal is asked, then returns; onClockSet calls it again. A site passed
    // over gets an entry too, which keeps results and sites aligned. With three sites and the
    // second link down: site 0 is asked, its answer makes the size 1, site 1 is passed over (size
    // 2), site 2 is asked, and its answer makes the size 3, which leads to finish.
    while (m_results.size() < m_sites.size()) {
        const int site = static_cast<int>(m_results.size());
        // The place's index counts in the indicators' terminal list, while site counts in m_sites;
        // the two need not agree. The indicators are read afresh on each call, as a link may have
        // dropped while an earlier terminal was being set.
        const int index = m_sites[site].place.index;
        // A terminal whose link does not show up is not asked, as a station with one is not.
        if (index < indicated.terminals.size() && indicated.terminals[index].linkUp &&
            !m_sites[site].link->isStopping()) {
            if (named()) {
                m_progress.update(
                    QStringLiteral("Mengatur jam Mesin FP%1 ke %2").arg(whichTerminal(site), shown(m_time)), site,
                    m_sites.size());
            }
            m_sites[site].link->setClock(m_sites[site].place.terminal.address, m_time);
            return;
        }
        m_results.append(SiteResult{});
    }
    finish();
}

void ClockSync::onClockSet(int site, const TerminalStatus& connected, const TerminalStatus& set) {
    // Only the site being waited for counts. While site 1 is awaited the size is 1, so another
    // answer from site 0 is ignored and cannot shift the results.
    if (m_step != Step::SettingClock || site != m_results.size()) {
        return;
    }
    m_results.append({true, connected, set});
    if (set) {
        emit clockSet(site, m_time);
    }
    setNext();
}

void ClockSync::finish() {
    m_progress.end();
    // One stopping link is enough to end the whole sync without a message, even if other terminals
    // were set.
    const bool stopping =
        std::any_of(m_sites.begin(), m_sites.end(), [](const ClockSite& site) { return site.link->isStopping(); });
    if (stopping) {
        m_step = Step::Idle;
        emit finished();
        return;
    }
    if (!named()) {
        conclude(outcomeText(m_time, m_results.first().connected, m_results.first().set));
        return;
    }
    QStringList lines;
    for (int site = 0; site < m_sites.size(); ++site) {
        const SiteResult& result = m_results[site];
        // The outcome texts end in a space meant for a message of their own; it is trimmed here,
        // where each is one line of a list.
        lines.append(QStringLiteral("Mesin FP %1: ").arg(m_sites[site].place.terminal.label()) +
                     trimSpaces(result.asked ? outcomeText(m_time, result.connected, result.set)
                                             : QStringLiteral("Koneksi ke alat FP belum berhasil. Jam Mesin FP "
                                                              "tidak diubah.")));
    }
    conclude(lines.join(u'\n'));
}

void ClockSync::conclude(const QString& message) {
    // Idle is set before the message and the signal, so isRunning() is already false for whoever
    // handles finished.
    m_step = Step::Idle;
    m_prompt.inform(message);
    m_log.focusActivityLog();
    emit finished();
}

QString ClockSync::whichTerminal(int site) const {
    if (!named()) {
        return {};
    }
    // The three texts go into a single arg call, so a label that itself contains something like %2
    // is not filled in again. The second site of three gives its label followed by "2 dari 3".
    return QStringLiteral(" %1, %2 dari %3")
        .arg(m_sites[site].place.terminal.label(), QString::number(site + 1), QString::number(m_sites.size()));
}

QString ClockSync::outcomeText(const CivilTime& time, const TerminalStatus& connected, const TerminalStatus& set) {
    // Success rests on set alone; connected only chooses between the two failure texts. A refusal
    // after a good connect blames the time, while any other failure, such as a failed connect, is
    // worded as a connection problem with set's reason.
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
