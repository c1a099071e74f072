// In-memory descriptor of one object of a container, in file order.
#pragma once

#include "Threat.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace Quarantine {

struct ContainerObject {
    AvCore::ObjectType ObjectType = AvCore::ObjectType::File;
    std::wstring OriginalPath; // when read: drive letter already substituted
    std::uint64_t Size = 0;
    bool Curable = false;
    std::uint64_t DataOffset = 0; // file offset of the first content byte
    bool VerdictOne = false;
    bool HasFileInfo = false;
    DWORD FileAttributes = 0;
    FILETIME FileCreationTime{};
    FILETIME FileLastAccessTime{};
    FILETIME FileLastWriteTime{};
};

} // namespace Quarantine
