#pragma once

#include "log_read.h"
#include "terminal_link.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace station {

// Who reads the terminal's log, decided in one place. One reader holds the log at a time, for as long as it keeps
// the read it was given: the download until it has concluded (its clear included, which removes the snapshot the
// last read took), a back-fill until its read has ended.
//
// - The operator's download takes the log at once. A back-fill reading gives way (its read ends at its next round
//   trip, as cancelled) and one waiting to follow it is dropped: the download stores everything they would have.
// - A back-fill asked for while the download holds the log is not needed, and gets nothing.
// - A back-fill asked for while another holds the log follows it: backFillDue is raised once that one has let go,
//   once however often it was asked meanwhile, and not once the link stops (the one that holds may have broken off
//   with the link it was on).
class LogAccess : public QObject {
    Q_OBJECT

public:
    explicit LogAccess(TerminalLink& link, QObject* parent = nullptr);
    ~LogAccess() override;

    TerminalLink& link() const { return m_link; }

    // The download's read, not yet started.
    std::unique_ptr<LogRead> readForDownload();
    // A back-fill's read, not yet started; none when the download holds the log or another back-fill does.
    std::unique_ptr<LogRead> readForBackFill();

signals:
    // A back-fill asked for while another held the log may go now.
    void backFillDue();

private:
    enum class Holder { None, Download, BackFill };

    std::unique_ptr<LogRead> hold(Holder holder);
    void letGo(const LogRead* read);

    TerminalLink& m_link;
    Holder m_holder = Holder::None;
    QPointer<LogRead> m_heldRead;     // to cancel it
    const LogRead* m_held = nullptr;  // to know it as it goes, when the guarded pointer is null already
    bool m_backFillDue = false;
};

}  // namespace station
