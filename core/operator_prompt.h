#pragma once

#include <QString>

namespace station {

// The only way logic talks to the operator. The window's implementation shows modal message boxes; tests script
// the answers and record what was shown.
class OperatorPrompt {
public:
    virtual ~OperatorPrompt() = default;
    // A question with Yes and No, the question icon and the title "Konfirmasi". True for Yes.
    virtual bool ask(const QString& question) = 0;
    // A message with an OK button and the application's default title.
    virtual void inform(const QString& message) = 0;
};

}  // namespace station
