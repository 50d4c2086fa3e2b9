#pragma once

#include "server_client.h"
#include "upload_request.h"

#include <QList>
#include <QMetaType>
#include <QString>

namespace station {

// What one upload run came to. Travels from the worker to the window's thread as a value.
struct UploadRunResult {
    enum class Trouble { None, Server, Store };
    struct HeldBackRow {
        qint64 id = 0;
        HeldBack why = HeldBack::Undecodable;
        bool operator==(const HeldBackRow&) const = default;
    };

    Trouble trouble = Trouble::None;  // what ended the run early, if anything
    QString reason;                   // with trouble: why, in the operator's words
    bool gotReply = false;            // some request of this run got a reply
    int accepted = 0;                 // replies that accepted a punch
    int refused = 0;                  // replies that did not
    QString refusal;                  // why the first refused punch was refused, in the operator's words
    QList<HeldBackRow> heldBack;      // rows this run found it can never send
    bool operator==(const UploadRunResult&) const = default;
};

// One upload run: the stored punches that the server has not accepted yet, one request per punch, each accepted
// row marked before the next one is sent. It keeps nothing between runs: telling the operator is the window's
// (UploadReports).
class AttendanceUpload {
public:
    // Rows read from the store at a time: a long backlog never sits in memory whole.
    static constexpr int kPageSize = 256;

    AttendanceUpload(QString stationFolder, ServerClient& client);

    // The rows pending when the run starts go in ID order. A request that gets no reply, or a store failure, ends
    // the run; every row not marked stays pending for a later run.
    UploadRunResult runUpload();

private:
    QString m_stationFolder;
    ServerClient& m_client;
};

// Why the server did not take a punch: its status when that is no success, and what its reply begins with.
QString refusalCause(const UploadReply& reply);

}  // namespace station

Q_DECLARE_METATYPE(station::UploadRunResult)
