// hrules.dll loaded through LoadLibraryW with all seven exports bound.
#pragma once

#include "UTypes.h"

#include <windows.h>

#include <memory>
#include <string>

namespace HipsHost {

struct TPluginExports {
    TInitLibrary InitLibrary = nullptr;
    TRegEvent RegEvent = nullptr;
    TRegEventEx RegEventEx = nullptr;
    TProcessEvent ProcessEvent = nullptr;
    TProcessEventEx ProcessEventEx = nullptr;
    TNetConnectEvent NetConnectEvent = nullptr;
    TNetProtocolData NetProtocolData = nullptr;
};

class CPlugin {
public:
    // Empty when the library cannot be loaded or lacks any export; `error` says why.
    static std::unique_ptr<CPlugin> Load(const std::wstring& path, std::wstring& error);

    CPlugin(const CPlugin&) = delete;
    CPlugin& operator=(const CPlugin&) = delete;
    ~CPlugin();

    const TPluginExports& Exports() const noexcept { return exports_; }

private:
    CPlugin(HMODULE module, const TPluginExports& exports) noexcept
        : module_(module), exports_(exports) {}

    HMODULE module_;
    TPluginExports exports_;
};

} // namespace HipsHost
