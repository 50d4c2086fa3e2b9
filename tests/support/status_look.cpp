/*
 * Runs the station's status command as a separate program and turns its JSON output into a value
 * that tests can query and print.
 */
#include "status_look.h"

#include "child_process.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace station::testing {

// A missing "problems" field reads as an empty array, so output without one gives an empty list.
QStringList StatusLook::problems(const QString& severity) const {
    QStringList texts;
    for (const auto& problem : json.value(QStringLiteral("problems")).toArray()) {
        if (severity.isEmpty() || problem[QStringLiteral("severity")].toString() == severity) {
            texts.append(problem[QStringLiteral("text")].toString());
        }
    }
    return texts;
}

bool StatusLook::hasProblem(const QString& contains, const QString& severity) const {
    const QStringList texts = problems(severity);
    return std::any_of(texts.begin(), texts.end(), [&](const QString& text) { return text.contains(contains); });
}

// Adds the error output because the JSON is empty when the program printed none.
std::string StatusLook::shown() const {
    return (QString::fromUtf8(QJsonDocument(json).toJson()) + err).toStdString();
}

StatusLook lookAtStation(const QString& folder, const QStringList& extraArguments) {
    const ProgramRun run =
        runProgram(QStringLiteral("station-setup"),
                   QStringList{QStringLiteral("status"), QStringLiteral("--dir"), folder, QStringLiteral("--json")} +
                       extraArguments,
                   {}, std::chrono::seconds(20));
    // The order must match the fields of StatusLook. Output that does not parse becomes an empty
    // object, so state() and summary() are then empty texts and no exception is thrown.
    return {run.exitCode, QJsonDocument::fromJson(run.out.toUtf8()).object(), run.err};
}

}  // namespace station::testing
