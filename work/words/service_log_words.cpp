/*
 * Words the note that stands in the service log for lines it missed, with their number.
 */
#include "service_log_words.h"

namespace station {

QString droppedLinesNote(qint64 dropped) {
    return QStringLiteral(
               "%1 baris log tidak tertulis di sini karena keluaran ini tidak dibaca untuk sementara; log aktivitas "
               "di jendela stasiun tetap lengkap.")
        .arg(dropped);
}

}  // namespace station
