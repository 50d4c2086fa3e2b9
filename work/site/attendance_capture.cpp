#include "attendance_capture.h"

#include "attendance_record.h"
#include "status_words.h"
#include "terminal_logging.h"
#include "text.h"

namespace station {
namespace {

constexpr int kNameColumnWidth = 15;
const QString kGap = QStringLiteral("     ");
const QString kNotOnRoster = QStringLiteral("-------------");

}  // namespace

QString buildPunchLine(const std::optional<EmployeeName>& employee, const AttendanceEvent& p) {
    const QString nip = employee ? trimSpaces(employee->nip) : QString();
    const QString name = employee ? trimSpaces(employee->nama) : kNotOnRoster;
    return nip + kGap + name.leftJustified(kNameColumnWidth, u' ', true) + kGap + p.at.plainDateText() + u' ' +
           p.at.plainTimeText();
}

AttendanceCapture::AttendanceCapture(QString stationFolder, const Settings& settings, ActivityLog& log)
    : m_folder(std::move(stationFolder)), m_settings(settings), m_log(log) {}

AttendanceCapture::~AttendanceCapture() = default;

StatusOr<Store*> AttendanceCapture::store() {
    if (m_store && !m_store->isCurrent()) {
        qCInfo(lcTerminal) << "database file removed, replaced or made read-only: opening it again";
        m_store.reset();
    }
    if (!m_store) {
        StatusOr<std::unique_ptr<Store>> opened = Store::openStore(m_folder);
        if (!opened) {
            return opened.status();
        }
        m_store = std::move(opened).value();
    }
    return m_store.get();
}

void AttendanceCapture::letGoOfReplacedStore() {
    if (m_store && !m_store->isCurrent()) {
        qCInfo(lcTerminal) << "database file removed, replaced or made read-only: its connection closed";
        m_store.reset();
    }
}

void AttendanceCapture::onAttendance(const AttendanceEvent& punch) {
    const QString enrollNumber = punch.enrollNumber;  // untrimmed, for the lookup and the record alike

    // One connection serves the lookup and the insert. When the lookup cannot be made, the line still shows
    // (with the placeholders) and the punch is still offered to the store: a line is never lost.
    StatusOr<Store*> store = this->store();
    std::optional<EmployeeName> employee;
    if (!store) {
        qCWarning(lcTerminal) << "roster lookup skipped:" << describeStatus(store.status());
    } else if (StatusOr<std::optional<EmployeeName>> found = (*store)->findEmployee(enrollNumber); !found) {
        qCWarning(lcTerminal) << "roster lookup failed:" << describeStatus(found.status());
    } else {
        employee = *found;
    }
    m_log.appendLogLine(buildPunchLine(employee, punch), true);

    const std::optional<StoredPunch> row = buildRealtimePunch(Punch{enrollNumber, punch.at, m_settings.unitId});
    if (!row) {
        qCWarning(lcTerminal) << "punch of" << enrollNumber << "not stored: a character cannot be scrambled";
        reportNotStored(
            QStringLiteral("Presensi di atas GAGAL disimpan: datanya berisi huruf yang tidak bisa "
                           "disimpan di komputer ini. Presensi itu tetap ada di Mesin FP."));
        return;
    }
    if (!store) {
        store = this->store();
    }
    Status stored = store ? (*store)->writable() : store.status();
    if (stored) {
        stored = (*store)->insertPunch(*row);
    }
    if (stored && m_onStored) {
        m_onStored();
    }
    if (stored && m_unstored > 0 && m_onStoresAgain) {
        m_onStoresAgain();  // the store takes punches again: what it did not take is in the terminal's log
    }
    if (!stored) {
        ++m_unstored;
        if (m_onUnstored) {
            m_onUnstored(m_unstored);
        }
        qCWarning(lcTerminal) << "punch of" << enrollNumber << "not stored:" << describeStatus(stored);
        // The reason (disk full, file missing or locked) tells the operator what to fix before the download.
        reportNotStored(QStringLiteral("Presensi di atas GAGAL disimpan ke database (%1). Presensi itu tetap ada di "
                                       "Mesin FP; ambil dengan tombol \"Ambil Presensi Mesin FP\".")
                            .arg(describeStatus(stored)));
    }
}

void AttendanceCapture::unstoredBroughtIn() {
    if (m_unstored == 0) {
        return;
    }
    m_unstored = 0;
    if (m_onUnstored) {
        m_onUnstored(0);
    }
}

void AttendanceCapture::reportNotStored(const QString& text) {
    m_log.appendLogLine(text, true);
}

}  // namespace station
