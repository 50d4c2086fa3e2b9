#include "log_box_widget.h"

#include "service_log.h"

#include <QScrollBar>
#include <QTextBlock>

namespace station {

LogBoxWidget::LogBoxWidget(QString source, QWidget* parent, int maximumLines, const Clock& clock)
    : QPlainTextEdit(parent), m_source(std::move(source)), m_maximumLines(maximumLines), m_clock(clock) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setUndoRedoEnabled(false);
}

void LogBoxWidget::appendLogLine(const QString& text, bool moveCaretToEnd) {
    append(text, moveCaretToEnd, LogPriority::Info);
}

void LogBoxWidget::appendTroubleLine(const QString& text, bool moveCaretToEnd) {
    append(text, moveCaretToEnd, LogPriority::Warning);
}

void LogBoxWidget::appendRepeatingLine(const QString& text, bool moveCaretToEnd) {
    if (m_repeats == 0 || text != m_repeated) {
        append(text, moveCaretToEnd, LogPriority::Info);
        m_repeated = text;
        m_repeats = 1;
        m_repeatingSince = m_clock.now();
        return;
    }
    ++m_repeats;
    const QDateTime now = m_clock.now();
    const QString since = m_repeatingSince.toString(
        m_repeatingSince.date() == now.date() ? QStringLiteral("HH:mm") : QStringLiteral("yyyy-MM-dd HH:mm"));
    QTextCursor last(document()->lastBlock());
    last.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    // The line is outside text for the box: it goes in whole, a "%1" in it left as it is.
    last.insertText(text + QStringLiteral(" (\u00D7%1 sejak %2)").arg(m_repeats).arg(since));
    placeCaret(moveCaretToEnd);
    if (!m_source.isEmpty()) {
        serviceLogLine(LogPriority::Info, m_source, text);
    }
}

void LogBoxWidget::append(const QString& text, bool moveCaretToEnd, LogPriority priority) {
    m_repeats = 0;
    appendPlainText(text);
    dropOldestLines();
    placeCaret(moveCaretToEnd);
    if (!m_source.isEmpty()) {
        serviceLogLine(priority, m_source, text);
    }
}

void LogBoxWidget::placeCaret(bool moveCaretToEnd) {
    if (moveCaretToEnd) {
        moveCursor(QTextCursor::End);
        ensureCursorVisible();
    } else {
        moveCursor(QTextCursor::Start);
        verticalScrollBar()->setValue(verticalScrollBar()->minimum());
    }
}

// The oldest lines go a tenth of the bound at a time: dropping one line per append makes the box lay out its new
// first line at every append, which costs half as much again as the append itself.
void LogBoxWidget::dropOldestLines() {
    const int slack = qMax(1, m_maximumLines / 10);
    const int lines = document()->blockCount();
    if (lines <= m_maximumLines + slack) {
        return;
    }
    QTextCursor cursor(document());
    cursor.setPosition(document()->findBlockByNumber(lines - m_maximumLines).position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void LogBoxWidget::focusActivityLog() {
    setFocus(Qt::OtherFocusReason);
}

QStringList LogBoxWidget::lines() const {
    QStringList result;
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        result.append(block.text());
    }
    if (result.size() == 1 && result.first().isEmpty()) {
        result.clear();  // an empty document still has one empty block
    }
    return result;
}

}  // namespace station
