// The native modules as the fuzz targets that fly them find and hold them.
#pragma once

#include "platform.h"

#include <cstdlib>
#include <string>

namespace fuzz {

// Where the native modules and the sound library are: $GAUGE_FUZZ_MODULES,
// else the build's output folder.
inline std::string moduleFolder()
{
    if (const char *folder = std::getenv("GAUGE_FUZZ_MODULES"))
        return folder;
    return GAUGE_BIN_DIR;
}

// Loads the sound library and the three modules and never lets them go:
// they carry coverage counters that libFuzzer keeps reading, however often
// an input unloads them or vantrel releases its sound library.
inline void holdModules()
{
    for (const char *file : {"GaugeSound.so", "korvo0.gau", "Korvo6.gau", "vantrel.gau"})
        platform::loadLibraryFile((moduleFolder() + "/" + file).c_str());
}

} // namespace fuzz
