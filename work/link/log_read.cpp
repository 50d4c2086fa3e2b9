#include "log_read.h"

#include "terminal_link.h"

#include <QMetaObject>

namespace station {

LogRead::LogRead(TerminalLink& link, int id) : m_link(&link), m_id(id) {}

LogRead::~LogRead() {
    if (m_started && !m_ended) {
        cancel();
    }
}

void LogRead::start() {
    if (m_started || !m_link) {
        return;
    }
    m_started = true;
    m_link->startRead(*this);
}

void LogRead::cancel() {
    m_cancelAsked = true;
    if (m_started && !m_ended && m_link) {
        m_link->cancelRead(m_id);
    }
}

LogChunk LogRead::takeChunk() {
    LogChunk chunk = std::move(m_chunks.front());
    m_chunks.pop_front();
    if (m_link) {
        m_link->chunkTaken(m_id);
    }
    if (m_ended && m_chunks.empty() && !m_finished) {
        // Not from inside the taking: the reader may let the read go in its end's handler.
        QMetaObject::invokeMethod(this, &LogRead::finish, Qt::QueuedConnection);
    }
    return chunk;
}

void LogRead::handChunk(LogChunk chunk) {
    m_chunks.push_back(std::move(chunk));
    emit chunkReady();
}

void LogRead::handEnd(const LogReadResult& result) {
    m_result = result;
    m_ended = true;
    if (m_chunks.empty()) {
        finish();
    }
}

void LogRead::finish() {
    if (m_finished || !m_chunks.empty()) {
        return;
    }
    m_finished = true;
    emit finished(m_result);
}

}  // namespace station
