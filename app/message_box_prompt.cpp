#include "message_box_prompt.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace station {

bool MessageBoxPrompt::ask(const QString& question) {
    return QMessageBox::question(m_parent, QStringLiteral("Konfirmasi"), question,
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void MessageBoxPrompt::inform(const QString& message) {
    QMessageBox::information(m_parent, QGuiApplication::applicationDisplayName(), message, QMessageBox::Ok);
}

}  // namespace station
