#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace station::testing {

// This environment with the power cut layer preloaded, its journals going to the folder (which must exist). In a
// sanitizer build the sanitizer's runtime is preloaded first, since it must be the first library loaded.
QProcessEnvironment powerCutEnvironment(const QString& journalFolder);

}  // namespace station::testing
