#include "message_box_prompt.h"

#include <QMessageBox>

namespace station {

bool MessageBoxPrompt::ask(const QString& question) {
    return QMessageBox::question(m_parent, QStringLiteral("Konfirmasi"), question,
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void MessageBoxPrompt::inform(const QString& message) {
    // The station's closing and refusal messages are plain OK boxes: no icon.
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kApplicationTitle), message, QMessageBox::Ok, m_parent);
    box.exec();
}

}  // namespace station
