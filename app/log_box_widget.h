#pragma once

#include "log_box.h"
#include "service_log.h"

#include <QPlainTextEdit>

namespace station {

// A read-only, selectable log box. Appending costs the same however long the log is: the box keeps the most
// recent lines only (at least maximumLines, at most a tenth more), so a station that runs for months keeps a flat
// memory footprint.
class LogBoxWidget : public QPlainTextEdit, public ActivityLog {
    Q_OBJECT

public:
    static constexpr int kDefaultMaximumLines = 10000;

    // source names the box in the service log on standard output ("activity", "monitor"); empty for none.
    explicit LogBoxWidget(QString source, QWidget* parent = nullptr, int maximumLines = kDefaultMaximumLines);

    void appendLogLine(const QString& text, bool moveCaretToEnd) override;
    void appendTroubleLine(const QString& text, bool moveCaretToEnd) override;
    void focusActivityLog() override;

    // The kept lines, oldest first.
    QStringList lines() const;

private:
    void append(const QString& text, bool moveCaretToEnd, LogPriority priority);
    void dropOldestLines();

    QString m_source;
    int m_maximumLines;
};

}  // namespace station
