#pragma once

#include <QString>

namespace station {

// One employee as the web service's roster gives it and as tbpegawai keeps it; texts are never trimmed.
struct RosterEntry {
    QString nip;        // employee number
    QString nama;       // name
    QString golongan;   // civil-service grade
    QString ruang;      // sub-grade
    QString finger_id;  // enroll number on the terminal (column fingerid)
    bool operator==(const RosterEntry&) const = default;
};

}  // namespace station
