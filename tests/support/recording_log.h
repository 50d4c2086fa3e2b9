#pragma once

#include "log_box.h"

#include <QStringList>

namespace station::testing {

// An activity log that remembers what was appended, with each line's caret flag, and how often it got the focus.
class RecordingLog : public ActivityLog {
public:
    struct Line {
        QString text;
        bool moveCaretToEnd;
        bool trouble = false;
        bool repeating = false;  // may fold with the same line before it
    };

    void appendLogLine(const QString& text, bool moveCaretToEnd) override { lines.append({text, moveCaretToEnd}); }
    void appendTroubleLine(const QString& text, bool moveCaretToEnd) override {
        lines.append({text, moveCaretToEnd, true});
    }
    void appendRepeatingLine(const QString& text, bool moveCaretToEnd) override {
        lines.append({text, moveCaretToEnd, false, true});
    }
    void focusActivityLog() override { ++focusCount; }

    QStringList texts() const {
        QStringList result;
        for (const Line& line : lines) {
            result.append(line.text);
        }
        return result;
    }

    QList<Line> lines;
    int focusCount = 0;
};

}  // namespace station::testing
