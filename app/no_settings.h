#pragma once

// Makes sure no settings file is read or written (Qt's file dialog would keep one).
void keepNoSettingsFiles();
