/*
 * Shows the progress of one piece of work at a time in a window-modal Qt dialog. begin() closes
 * any earlier dialog before making its own, update() changes the open one and does nothing when
 * there is none, and end() drops it. m_dialog is set only between begin() and end().
 */
#include "progress_dialog.h"

#include "message_box_prompt.h"

#include <QProgressDialog>

#include <climits>

namespace station {

ProgressDialog::~ProgressDialog() {
    end();
}

void ProgressDialog::begin(const QString& text, std::function<void()> cancel) {
    end();
    m_cancel = std::move(cancel);
    m_dialog = new QProgressDialog(m_parent);
    m_dialog->setWindowTitle(QString::fromUtf8(kApplicationTitle));
    m_dialog->setWindowModality(Qt::WindowModal);
    m_dialog->setAutoReset(false);
    m_dialog->setAutoClose(false);
    m_dialog->setMinimumDuration(0);
    m_dialog->setMinimumWidth(420);
    m_dialog->setLabelText(text);
    m_dialog->setRange(0, 0);  // busy until a count comes
    if (m_cancel) {
        m_dialog->setCancelButtonText(QStringLiteral("Batal"));
        // The callback is moved out of m_cancel before it is called, so it runs at most once per
        // begin() and stays alive even if it leads to end(), which clears m_cancel.
        QObject::connect(m_dialog, &QProgressDialog::canceled, m_dialog, [this] {
            if (std::function<void()> cancelNow = std::exchange(m_cancel, nullptr)) {
                if (m_dialog != nullptr) {
                    m_dialog->setLabelText(m_dialog->labelText() + QStringLiteral("\nDihentikan..."));
                }
                cancelNow();
            }
        });
    } else {
        m_dialog->setCancelButton(nullptr);
    }
    m_dialog->show();
}

void ProgressDialog::update(const QString& text, qint64 done, qint64 total) {
    if (m_dialog == nullptr) {
        return;
    }
    m_dialog->setLabelText(m_dialog->wasCanceled() ? text + QStringLiteral("\nDihentikan...") : text);
    if (total < 0) {
        m_dialog->setRange(0, 0);
        return;
    }
    // QProgressDialog counts in int; a count past it is shown to scale.
    const qint64 scale = total > INT_MAX ? total / INT_MAX + 1 : 1;
    // A total of 3,000,000,000 gives scale 2 and a range up to 1,500,000,000.
    m_dialog->setRange(0, static_cast<int>(total / scale));
    m_dialog->setValue(static_cast<int>(std::min(done, total) / scale));
}

void ProgressDialog::end() {
    m_cancel = nullptr;
    if (m_dialog != nullptr) {
        // Deletion waits for the event loop, since end() may be reached from the dialog's own
        // canceled signal.
        QProgressDialog* dialog = std::exchange(m_dialog, nullptr);
        dialog->hide();
        dialog->deleteLater();
    }
}

}  // namespace station
