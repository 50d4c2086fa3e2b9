#pragma once

#include "operator_prompt.h"

class QWidget;

namespace station {

// The title of the station's messages (the application's own). It is not set as Qt's application display name,
// which the window system would append to every title: a question's title is "Konfirmasi" alone.
inline constexpr char kApplicationTitle[] = "Solvar Presensi";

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
