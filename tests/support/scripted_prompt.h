/*
 * Plays back a fixed list of yes/no answers and keeps questions and messages together in one list,
 * in the order they came. A test compares that list with entries built by the two static helpers.
 */
#pragma once

#include "operator_prompt.h"

#include <QList>
#include <QString>

#include <stdexcept>

namespace station::testing {

// An operator scripted in advance: answers the questions in order and records every question and message.
class ScriptedPrompt : public OperatorPrompt {
public:
    struct Shown {
        enum class Kind { Question, Message } kind;
        QString text;
        bool operator==(const Shown&) const = default;
    };

    explicit ScriptedPrompt(QList<bool> answers = {}) : m_answers(std::move(answers)) {}

    bool ask(const QString& question) override {
        // Recorded before an answer is looked for, so a question without one is still in the list
        // when the throw comes.
        shown.append({Shown::Kind::Question, question});
        if (m_answers.isEmpty()) {
            throw std::logic_error("unscripted question: " + question.toStdString());
        }
        return m_answers.takeFirst();
    }
    void inform(const QString& message) override { shown.append({Shown::Kind::Message, message}); }

    static Shown question(const QString& text) { return {Shown::Kind::Question, text}; }
    static Shown message(const QString& text) { return {Shown::Kind::Message, text}; }

    QList<Shown> shown;

private:
    QList<bool> m_answers;
};

// GoogleTest finds this by argument-dependent lookup and so prints a failed comparison as readable
// text instead of raw bytes.
inline void PrintTo(const ScriptedPrompt::Shown& shown, std::ostream* os) {
    *os << (shown.kind == ScriptedPrompt::Shown::Kind::Question ? "question(" : "message(") << '"'
        << shown.text.toStdString() << "\")";
}

}  // namespace station::testing
