#pragma once

#include "clock.h"
#include "log_box.h"
#include "service_log.h"

#include <QDateTime>
#include <QPlainTextEdit>

namespace station {

// A read-only, selectable log box. Appending costs the same however long the log is: the box keeps the most
// recent lines only (at least maximumLines, at most a tenth more), so a station that runs for months keeps a flat
// memory footprint. An unbroken run of the same repeating line shows as its first line with a count and since when
// ("Connect fail (×120 sejak 08:12)"), so that a night of link trouble keeps the punches in the box; the service log
// still gets every one.
class LogBoxWidget : public QPlainTextEdit, public ActivityLog {
    Q_OBJECT

public:
    static constexpr int kDefaultMaximumLines = 10000;

    // source names the box in the service log on standard output ("activity", "monitor"); empty for none.
    // `clock` dates a run of repeating lines; it must outlive the box.
    explicit LogBoxWidget(QString source, QWidget* parent = nullptr, int maximumLines = kDefaultMaximumLines,
                          const Clock& clock = Clock::system());

    void appendLogLine(const QString& text, bool moveCaretToEnd) override;
    void appendTroubleLine(const QString& text, bool moveCaretToEnd) override;
    void appendRepeatingLine(const QString& text, bool moveCaretToEnd) override;
    void focusActivityLog() override;

    // The kept lines, oldest first.
    QStringList lines() const;

private:
    void append(const QString& text, bool moveCaretToEnd, LogPriority priority);
    void placeCaret(bool moveCaretToEnd);
    void dropOldestLines();

    QString m_source;
    int m_maximumLines;
    const Clock& m_clock;
    // The run of one repeating line that the last line shows; none when the last line is another.
    QString m_repeated;
    int m_repeats = 0;
    QDateTime m_repeatingSince;
};

}  // namespace station
