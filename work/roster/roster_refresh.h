#pragma once

#include "indicator_view.h"
#include "log_box.h"
#include "operator_prompt.h"
#include "server_client.h"

#include <QString>

#include <functional>

namespace station {

// Replaces the station's roster with the one the server gives for this unit, when the operator asks (Command10).
class RosterRefresh {
public:
    RosterRefresh(QString stationFolder, ServerClient& client, IndicatorView& indicators, OperatorPrompt& prompt,
                  ActivityLog& log);

    // Asks first; on No nothing happens. Otherwise the roster is fetched before the table is touched and replaced
    // in one transaction, so a reply that holds no roster, a request without reply or a store failure leaves the
    // old roster whole. The operator is told the outcome, and the focus goes to the activity log.
    void refreshRoster();
    // Called with the number of employees after each roster replaced.
    void setOnReplaced(std::function<void(qsizetype)> onReplaced) { m_onReplaced = std::move(onReplaced); }

private:
    void replaceRoster();

    QString m_stationFolder;
    ServerClient& m_client;
    IndicatorView& m_indicators;
    OperatorPrompt& m_prompt;
    ActivityLog& m_log;
    std::function<void(qsizetype)> m_onReplaced;
};

}  // namespace station
