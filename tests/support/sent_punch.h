#pragma once

#include "punch.h"

#include <QStringList>
#include <QtGlobal>

namespace station::testing {

// The upload of a record text of four pieces, each sent exactly as written whatever its date and time say: for
// tests of the form and the wire, where what a row may be sent is not the question. The punch's time is left
// unset; the form does not read it.
inline RecordedPunch sentAs(const QString& recordText) {
    const QStringList pieces = recordText.split(u'|');
    if (pieces.size() != 4) {
        qFatal("sentAs needs a record text of four pieces: %s", qPrintable(recordText));
    }
    return {{pieces[0], {}, pieces[3]}, pieces[1], pieces[2], recordText};
}

}  // namespace station::testing
