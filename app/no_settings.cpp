#include "no_settings.h"

#include <QSettings>
#include <QString>

void keepNoSettingsFiles()
{
    // Qt's file dialog keeps its folders and view in a settings file and reads it
    // back at the next start; this program keeps no settings. Pointed at a path
    // below a device file, such files can be neither read nor created, also by root.
    for (const auto scope : {QSettings::UserScope, QSettings::SystemScope})
        for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, scope, QStringLiteral("/dev/null"));
}
