#include "InstallerSamples.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace EngineTest::Installers {

std::string Sample(const std::string& file) {
    // The samples folder sits beside the program.
    wchar_t module[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, module, MAX_PATH);
    std::filesystem::path path = std::filesystem::path(module).parent_path() / "installer-samples";
    path /= std::filesystem::path(file).make_preferred();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read the installer sample " + file);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string HashBase() {
    return Sample("hash.hdb");
}

} // namespace EngineTest::Installers
