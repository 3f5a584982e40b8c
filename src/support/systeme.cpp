/*
 * Answers questions about the machine and the program from Qt, the build platform or the
 * environment, and description_systeme joins three of the answers into one line.
 */
#include "support/systeme.h"

#include <QSysInfo>
#include <QThread>
#include <QtGlobal>

#include "base/version.h"

namespace dalvexor {

QString version_environnement() { return QString::fromLatin1(qVersion()); }

QString version_application() { return QString::fromLatin1(VERSION_APP); }

QString nom_systeme() {
#if defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("Darwin");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("Linux");
#else
    return QSysInfo::kernelType();
#endif
}

QString version_majeure_systeme() {
#if defined(Q_OS_WIN)
    return QSysInfo::productVersion();
#else
    return QSysInfo::kernelVersion();
#endif
}

QString detail_systeme() {
#if defined(Q_OS_WIN)
    return QSysInfo::kernelVersion();
#else
    return QSysInfo::prettyProductName();
#endif
}

QString description_systeme() {
    return nom_systeme() + u' ' + version_majeure_systeme() + QStringLiteral(" (") + detail_systeme() + u')';
}

QString architecture_machine() {
#if defined(Q_OS_WIN)
    // The variable carries Windows' own spelling, such as AMD64; when it is unset or empty, Qt's
    // name, such as x86_64, is returned.
    const QString windows = qEnvironmentVariable("PROCESSOR_ARCHITECTURE");
    if (!windows.isEmpty()) return windows;
#endif
    return QSysInfo::currentCpuArchitecture();
}

int nombre_processeurs() {
    const int n = QThread::idealThreadCount();
    // A negative count is also turned into 0, the value for unknown.
    return n > 0 ? n : 0;
}

}  // namespace dalvexor
