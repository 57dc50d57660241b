#pragma once

// Whether the tests run on wine rather than on Windows itself: a few things
// wine does otherwise are skipped there, with the reason.

#include <QSettings>
#include <QStringList>

#include "base/Platform.h"

namespace testwine {

inline bool underWine()
{
    if (!kar::drivePathsAreNative())
        return false;
    static const bool wine =
        !QSettings(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Wine"), QSettings::NativeFormat).allKeys().isEmpty();
    return wine;
}

// Wine keeps the name of a file deleted while it is open until the last
// handle closes, and opens it again; Windows itself does neither.
inline constexpr const char* kDeletedWhileOpen =
    "wine keeps a file deleted while it is open under its name until it is closed";

} // namespace testwine
