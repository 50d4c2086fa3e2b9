#include "log_read.h"

#include "terminal_link.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>

namespace station {
namespace {

// The event that offers one chunk.
QEvent::Type chunkEvent() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

}  // namespace

LogRead::LogRead(TerminalLink& link, int id) : m_link(&link), m_id(id) {
    connect(&link, &TerminalLink::handedOver, this, &LogRead::offerWaiting);
}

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
    if (m_link && m_link->isStopping()) {
        offerWaiting();
        return;
    }
    QCoreApplication::postEvent(this, new QEvent(chunkEvent()), Qt::LowEventPriority);
}

bool LogRead::event(QEvent* event) {
    if (event->type() != chunkEvent()) {
        return QObject::event(event);
    }
    // A reader that took every chunk at an earlier offer has nothing to take here.
    if (hasChunk()) {
        emit chunkReady();
    }
    return true;
}

void LogRead::offerWaiting() {
    // As many offers as chunks wait: a reader takes one an offer.
    for (size_t offers = m_chunks.size(); offers > 0 && hasChunk(); --offers) {
        emit chunkReady();
    }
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
