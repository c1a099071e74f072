/*
 * Loads the plug-in library and resolves its exports into a table of typed function pointers, all
 * or nothing. Load is the way to obtain a CPlugin, which owns the module and frees it when
 * destroyed, so the pointers from Exports() may be called only while that object lives.
 */
#include "PluginBinding.h"

#include <cstring>

namespace HipsHost {

namespace {

// Casts through a generic function pointer; false when the export is missing.
template <typename Function>
bool Bind(HMODULE module, const char* name, Function& target, std::wstring& missing) {
    const FARPROC address = GetProcAddress(module, name);
    if (address == nullptr) {
        // Widened character by character, which is enough for the plain ASCII export names passed
        // in.
        missing = std::wstring(name, name + strlen(name));
        return false;
    }
    target = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
    return true;
}

} // namespace

std::unique_ptr<CPlugin> CPlugin::Load(const std::wstring& path, std::wstring& error) {
    const HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr) {
        error = L"cannot load " + path + L" (error " + std::to_wstring(GetLastError()) + L")";
        return nullptr;
    }
    TPluginExports exports;
    std::wstring missing;
    // The chain stops at the first export that cannot be found, so the error names that one even
    // when several are missing.
    const bool bound = Bind(module, "InitLibrary", exports.InitLibrary, missing) &&
                       Bind(module, "RegEvent", exports.RegEvent, missing) &&
                       Bind(module, "RegEventEx", exports.RegEventEx, missing) &&
                       Bind(module, "ProcessEvent", exports.ProcessEvent, missing) &&
                       Bind(module, "ProcessEventEx", exports.ProcessEventEx, missing) &&
                       Bind(module, "NetConnectEvent", exports.NetConnectEvent, missing) &&
                       Bind(module, "NetProtocolData", exports.NetProtocolData, missing);
    if (!bound) {
        // No CPlugin owns the module yet, so it must be freed here.
        FreeLibrary(module);
        error = path + L" has no export " + missing;
        return nullptr;
    }
    return std::unique_ptr<CPlugin>(new CPlugin(module, exports));
}

CPlugin::~CPlugin() {
    FreeLibrary(module_);
}

} // namespace HipsHost
