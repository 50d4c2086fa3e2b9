#include "log_box_widget.h"

#include "service_log.h"

#include <QScrollBar>
#include <QTextBlock>

namespace station {

LogBoxWidget::LogBoxWidget(QString source, QWidget* parent, int maximumLines)
    : QPlainTextEdit(parent), m_source(std::move(source)) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setMaximumBlockCount(maximumLines);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setUndoRedoEnabled(false);
}

void LogBoxWidget::appendLogLine(const QString& text, bool moveCaretToEnd) {
    appendPlainText(text);
    if (moveCaretToEnd) {
        moveCursor(QTextCursor::End);
        ensureCursorVisible();
    } else {
        moveCursor(QTextCursor::Start);
        verticalScrollBar()->setValue(verticalScrollBar()->minimum());
    }
    if (!m_source.isEmpty()) {
        writeServiceLogLine(m_source, text);
    }
}

void LogBoxWidget::focusActivityLog() { setFocus(Qt::OtherFocusReason); }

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
