#include "log_box_widget.h"

#include "service_log.h"

#include <QScrollBar>
#include <QTextBlock>

namespace station {

LogBoxWidget::LogBoxWidget(QString source, QWidget* parent, int maximumLines)
    : QPlainTextEdit(parent), m_source(std::move(source)), m_maximumLines(maximumLines) {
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

void LogBoxWidget::append(const QString& text, bool moveCaretToEnd, LogPriority priority) {
    appendPlainText(text);
    dropOldestLines();
    if (moveCaretToEnd) {
        moveCursor(QTextCursor::End);
        ensureCursorVisible();
    } else {
        moveCursor(QTextCursor::Start);
        verticalScrollBar()->setValue(verticalScrollBar()->minimum());
    }
    if (!m_source.isEmpty()) {
        serviceLogLine(priority, m_source, text);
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
