// The installer samples that make-installers.sh writes at build time with the Debian
// package's installer compiler, and its decompression bombs.
#pragma once

#include <string>

namespace EngineTest::Installers {

// A sample of the installer samples folder (bombs/ for the bombs).
std::string Sample(const std::string& file);
// The hash signature (.hdb line) of the binary file the hash-*.exe samples hold.
std::string HashBase();

} // namespace EngineTest::Installers
