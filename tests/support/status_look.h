#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace station::testing {

// One run of `station-setup status --json` on a folder, as a monitoring job runs it.
struct StatusLook {
    int exitCode = -1;
    QJsonObject json;
    QString err;

    QString state() const { return json.value(QStringLiteral("state")).toString(); }
    QString summary() const { return json.value(QStringLiteral("summary")).toString(); }
    // The texts of the problems of that severity ("WARNING", "CRITICAL"); of all when empty.
    QStringList problems(const QString& severity = {}) const;
    // Whether one problem's text holds the text.
    bool hasProblem(const QString& contains, const QString& severity = {}) const;
    // For a failure message: the whole JSON and the error output.
    std::string shown() const;
};

StatusLook lookAtStation(const QString& folder, const QStringList& extraArguments = {});

}  // namespace station::testing
