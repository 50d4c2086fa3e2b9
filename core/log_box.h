#pragma once

#include <QString>

namespace station {

// A multi-line log box: the activity log of the main window or the monitor window's log.
class LogBox {
public:
    virtual ~LogBox() = default;
    // Appends text as one line. With moveCaretToEnd the newest line comes into view; without it the caret goes to
    // the start of the log.
    virtual void appendLogLine(const QString& text, bool moveCaretToEnd) = 0;
    // A line that tells of trouble (a refused or failed upload, a row never sent): shown as any other, and marked
    // as a warning where the box's lines also go to the service log, so that an administrator's filter finds it.
    virtual void appendTroubleLine(const QString& text, bool moveCaretToEnd) { appendLogLine(text, moveCaretToEnd); }
    // A line that comes again at every tick while one state lasts (a terminal that keeps refusing the link): an
    // unbroken run of the same such line may show as one line that counts them, so that it never pushes the
    // punches out of a box that keeps only its newest lines.
    virtual void appendRepeatingLine(const QString& text, bool moveCaretToEnd) { appendLogLine(text, moveCaretToEnd); }
};

// The main window's activity log, which operator-started work also gives the keyboard focus to.
class ActivityLog : public LogBox {
public:
    virtual void focusActivityLog() = 0;
};

}  // namespace station
