#pragma once

#include "indicator_boxes.h"

namespace station::testing {

// The main window's status boxes as plain texts, as they read right after start-up.
struct FakeIndicators : IndicatorBoxes {
    QString server = QStringLiteral("ERROR");
    QString terminal = QStringLiteral("ERROR");
    QString link = QStringLiteral("ERROR");

    QString serverBoxText() const override { return server; }
    QString terminalBoxText() const override { return terminal; }
    QString linkBoxText() const override { return link; }
    void setLinkBoxText(const QString& text) override { link = text; }
};

}  // namespace station::testing
