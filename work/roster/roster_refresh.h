#pragma once

#include "indicator_view.h"
#include "log_box.h"
#include "operator_prompt.h"
#include "progress_view.h"
#include "server_requests.h"

#include <QObject>
#include <QString>

#include <functional>

namespace station {

// Replaces the station's roster with the one the server gives for this unit, when the operator asks (Command10).
// The request goes beside the window (ServerRequests) behind a progress view the operator can cancel; the window
// keeps capturing punches meanwhile.
class RosterRefresh : public QObject {
    Q_OBJECT

public:
    RosterRefresh(QString stationFolder, ServerRequests& requests, IndicatorView& indicators, OperatorPrompt& prompt,
                  ProgressView& progress, ActivityLog& log, QObject* parent = nullptr);

    // Asks first; on No nothing happens. Otherwise the roster is fetched before the table is touched and replaced
    // in one transaction, so a reply that holds no roster, a request without reply, a cancel or a store failure
    // leaves the old roster whole. The operator is told the outcome, a replaced roster adds one activity line with
    // its count, and the focus goes to the activity log. Asked while a refresh goes, it does nothing.
    void refreshRoster();
    bool isRunning() const { return m_running; }
    // Called with the number of employees after each roster replaced.
    void setOnReplaced(std::function<void(qsizetype)> onReplaced) { m_onReplaced = std::move(onReplaced); }

signals:
    // The work has ended and the operator has been told (never while the station stops).
    void finished();

private:
    void onReply(const StatusOr<RosterReading>& reading);
    // The message for the operator, and the roster stored when the reply holds one.
    QString replaceRoster(const StatusOr<RosterReading>& reading, qsizetype& employees);
    void conclude(const QString& message);

    QString m_stationFolder;
    ServerRequests& m_requests;
    IndicatorView& m_indicators;
    OperatorPrompt& m_prompt;
    ProgressView& m_progress;
    ActivityLog& m_log;
    std::function<void(qsizetype)> m_onReplaced;
    bool m_running = false;
};

}  // namespace station
