/*
 * Keeps an exception derived from std::exception inside the call and reports its text in both
 * logs.
 */
#include "run_handler.h"

#include <QLoggingCategory>

#include <exception>

Q_LOGGING_CATEGORY(lcHandler, "station.handler")

namespace station {

void runHandler(const std::function<void()>& handler, ActivityLog& log) {
    // Calling an empty std::function throws std::bad_function_call, which would be logged as a
    // failure.
    if (!handler) {
        return;
    }
    try {
        handler();
    } catch (const std::exception& error) {
        qCCritical(lcHandler) << "handler failed:" << error.what();
        log.appendLogLine(QStringLiteral("Kesalahan tak terduga: %1. Stasiun tetap berjalan.")
                              .arg(QString::fromLocal8Bit(error.what())),
                          true);
    }
}

}  // namespace station
