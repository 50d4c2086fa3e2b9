/*
 * Sets up a small fixed-size window holding a single log box, which is a child of the window and
 * is deleted with it.
 */
#include "monitor_window.h"

#include "log_box_widget.h"
#include "twips.h"

namespace station {

MonitorWindow::MonitorWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_text1(new LogBoxWidget(QString(), this)) {
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Koneksitas"));
    move(px(4125), px(2520));
    setFixedSize(px(2760), px(4095));

    m_text1->setObjectName(QStringLiteral("Text1"));
    m_text1->setGeometry(px(240), px(120), px(2295), px(3135));
}

MonitorWindow::~MonitorWindow() = default;

LogBox& MonitorWindow::monitorLog() const {
    // Callers get the box as a plain LogBox; the reference is good only while the window lives.
    return *m_text1;
}

}  // namespace station
