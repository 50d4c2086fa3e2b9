#pragma once

#include "progress_view.h"

#include <functional>

class QProgressDialog;
class QWidget;

namespace station {

// Operator-started work in progress as Qt's progress dialog, modal to the main window: what it does, how far, and a
// cancel button when the work can be stopped. It never holds the window's thread: the dialog is shown, not run.
class ProgressDialog : public ProgressView {
public:
    explicit ProgressDialog(QWidget* parent) : m_parent(parent) {}
    ~ProgressDialog() override;

    void begin(const QString& text, std::function<void()> cancel) override;
    void update(const QString& text, qint64 done, qint64 total) override;
    void end() override;

    // The dialog while the work runs, for tests and screenshots; null otherwise.
    QProgressDialog* dialog() const { return m_dialog; }

private:
    QWidget* m_parent;
    QProgressDialog* m_dialog = nullptr;
    std::function<void()> m_cancel;
};

}  // namespace station
