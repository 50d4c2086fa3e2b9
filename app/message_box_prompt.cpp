/*
 * Blocks the caller in a modal box until the operator answers; a question yields true only for
 * Yes, so closing it counts as No.
 */
#include "message_box_prompt.h"

#include <QMessageBox>

namespace station {

bool MessageBoxPrompt::ask(const QString& question) {
    return QMessageBox::question(m_parent, QStringLiteral("Konfirmasi"), question,
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void MessageBoxPrompt::inform(const QString& message) {
    QMessageBox::information(m_parent, QString::fromUtf8(kApplicationTitle), message, QMessageBox::Ok);
}

}  // namespace station
