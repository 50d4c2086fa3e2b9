/*
 * Copies the current process's environment and adds what a child program needs to load the power
 * cut layer and find its journal folder.
 */
#include "power_cut_environment.h"

#include "power_cut_layer.h"
#include "program_path.h"

#include <QStringList>

namespace station::testing {

QProcessEnvironment powerCutEnvironment(const QString& journalFolder) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QStringList preload;
#ifdef STATION_ASAN_RUNTIME
    preload.append(QStringLiteral(STATION_ASAN_RUNTIME));
#endif
    preload.append(programPath(QString::fromLatin1(kPowerCutLibrary)));
    // Libraries that were already preloaded are kept, but go last, so the layer's functions are
    // found before theirs.
    if (const QString earlier = environment.value(QStringLiteral("LD_PRELOAD")); !earlier.isEmpty()) {
        preload.append(earlier);
    }
    environment.insert(QStringLiteral("LD_PRELOAD"), preload.join(u':'));
    environment.insert(QString::fromLatin1(kPowerCutFolderVariable), journalFolder);
    return environment;
}

}  // namespace station::testing
