#pragma once

#include "indicator_boxes.h"
#include "log_box.h"
#include "server_client.h"

#include <QSet>
#include <QString>

namespace station {

// Sends the stored punches that the server has not accepted yet, one request per punch, and marks each one the
// server accepts. Runs on the Timer4 tick; keeps no state of its own between ticks except what it has already told
// the operator, so that a lasting fault (no reply, an unusable store, a server that refuses the punches) is
// reported once when it starts and once when it ends, not every 15 seconds.
class AttendanceUpload {
public:
    // Rows read from the store at a time: a long backlog never sits in memory whole.
    static constexpr int kPageSize = 256;

    AttendanceUpload(QString stationFolder, ServerClient& client, IndicatorBoxes& indicators, ActivityLog& log);

    // One tick. Only while the server box reads connected. The rows pending when the tick starts go in ID order;
    // each accepted row is marked before the next one is sent. A request that gets no reply, or a store failure,
    // ends the tick; every row not marked stays pending for a later tick.
    void uploadPending();
    // The run of a tick whose gate has been passed: uploadPending without reading the server box. This is what
    // the station runs beside the window (BackgroundUpload), where the box cannot be read.
    void runUpload();

private:
    enum class Trouble { None, Server, Store };
    struct TickResult {
        Trouble trouble = Trouble::None;  // what ended the tick early, if anything
        bool gotReply = false;            // some request of this tick got a reply
        QString reason;
        int accepted = 0;  // replies that accepted a punch
        int refused = 0;   // replies that did not
        QString refusal;   // why the first refused punch was refused, in the operator's words
    };
    enum class BadRow { Undecodable, NotFourPieces };

    TickResult sendPendingRows();
    void report(const TickResult& result);
    void reportTrouble(const TickResult& result);
    void reportRefusals(const TickResult& result);
    // A row that cannot be read as a punch stays pending; the operator hears of it once.
    void reportBadRow(qint64 id, BadRow why);
    void append(const QString& line);

    QString m_stationFolder;
    ServerClient& m_client;
    IndicatorBoxes& m_indicators;
    ActivityLog& m_log;
    Trouble m_reported = Trouble::None;
    bool m_refusing = false;  // the operator has been told that the server refuses punches
    QSet<qint64> m_reportedBadRows;
};

}  // namespace station
