#pragma once

#include "operator_prompt.h"

class QWidget;

namespace station {

// Operator questions and messages as modal message boxes over the main window.
class MessageBoxPrompt : public OperatorPrompt {
public:
    explicit MessageBoxPrompt(QWidget* parent) : m_parent(parent) {}

    bool ask(const QString& question) override;
    void inform(const QString& message) override;

private:
    QWidget* m_parent;
};

}  // namespace station
