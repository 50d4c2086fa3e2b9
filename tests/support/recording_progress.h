#pragma once

#include "progress_view.h"

#include <QStringList>

#include <functional>

namespace station::testing {

// A progress view that remembers what it showed and lets the test press its cancel button.
class RecordingProgress : public ProgressView {
public:
    void begin(const QString& text, std::function<void()> cancel) override {
        ++begun;
        begunCancellable.append(static_cast<bool>(cancel));
        showing = true;
        texts.append(text);
        m_cancel = std::move(cancel);
    }
    void update(const QString& text, qint64 doneCount, qint64 totalCount) override {
        texts.append(text);
        done = doneCount;
        total = totalCount;
    }
    void end() override {
        showing = false;
        m_cancel = nullptr;
        ++ended;
    }
    // The operator presses cancel; false when the work cannot be cancelled (or nothing is showing).
    bool cancel() {
        std::function<void()> cancelNow = std::exchange(m_cancel, nullptr);
        if (!cancelNow) {
            return false;
        }
        cancelNow();
        return true;
    }
    bool cancellable() const { return static_cast<bool>(m_cancel); }

    QStringList texts;
    qint64 done = 0;
    qint64 total = -1;
    int begun = 0;
    QList<bool> begunCancellable;  // for each begin, whether it could be cancelled
    int ended = 0;
    bool showing = false;

private:
    std::function<void()> m_cancel;
};

}  // namespace station::testing
