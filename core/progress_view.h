#pragma once

#include <QString>

#include <functional>

namespace station {

// How operator-started work that takes a while shows that it runs and how far it has come, with a way to stop it.
// The window's implementation is a modal progress dialog with a cancel button; tests record what was shown.
class ProgressView {
public:
    virtual ~ProgressView() = default;
    // Shows the work has begun. `cancel` is called (once, on this thread) when the operator asks to stop it; without
    // one the work cannot be stopped.
    virtual void begin(const QString& text, std::function<void()> cancel) = 0;
    // How far it has come: `done` of `total`, or a busy indicator when the total is not known (negative).
    virtual void update(const QString& text, qint64 done, qint64 total) = 0;
    // The work has ended, whichever way; the view goes.
    virtual void end() = 0;
};

}  // namespace station
