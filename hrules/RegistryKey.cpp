/*
 * Splits a registry event's key path into a hive and a key the rule tables can be searched by,
 * cutting a user key after its identifier.
 */
#include "RegistryKey.h"

#include "PathText.h"

namespace HRules {

namespace {

constexpr std::wstring_view UserRoot = L"\\REGISTRY\\USER\\";
constexpr std::wstring_view UserSidStart = L"\\REGISTRY\\USER\\S-";
constexpr std::wstring_view MachineRoot = L"\\REGISTRY\\MACHINE";

} // namespace

TRegistryTarget RegistryTargetOf(std::wstring_view keyPath, std::wstring_view valueName) {
    TRegistryTarget target;
    if (BeginsWith(keyPath, UserSidStart)) {
        // The search starts at the S of the identifier, so \REGISTRY\USER\S-1-5\Software leaves
        // \Software. A key that ends with the identifier has no further slash and stays without a
        // hive.
        const size_t slash = keyPath.find(L'\\', UserRoot.size());
        if (slash == std::wstring_view::npos) {
            return target;
        }
        target.Hive = THive::User;
        target.Key = Normalise(keyPath.substr(slash));
    } else if (BeginsWith(keyPath, MachineRoot)) {
        target.Hive = THive::Machine;
        target.Key = Normalise(keyPath);
    } else {
        return target;
    }
    target.ValueName = Normalise(valueName);
    return target;
}

} // namespace HRules
