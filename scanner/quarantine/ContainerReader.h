// Opens a container, validates and indexes all of it, and extracts its objects. A
// reader that was constructed is fully valid; a damaged file raises CorruptedContainer
// or IOError and nothing else of the store's family.
#pragma once

#include "ContainerObject.h"
#include "Handles.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Quarantine {

class CContainerReader {
public:
    explicit CContainerReader(const std::wstring& containerPath);
    virtual ~CContainerReader() = default;
    CContainerReader(const CContainerReader&) = delete;
    CContainerReader& operator=(const CContainerReader&) = delete;

    const std::wstring& GetThreatName() const noexcept { return ThreatName; }
    std::int64_t GetCreationTime() const noexcept { return CreationTime; }
    std::int32_t GetTag() const noexcept { return Tag; }
    std::size_t GetObjectCount() const noexcept { return Objects.size(); }
    // The descriptor at index, or null when index is out of range.
    const ContainerObject* GetObject(std::size_t index) const noexcept;

    // Writes the object's bytes to destinationPath (replacing a file there only when
    // overwrite is set), then restores its times and attributes.
    void Extract(std::size_t index, const std::wstring& destinationPath, bool overwrite);

private:
    std::wstring ThreatName;
    std::int64_t CreationTime = 0;
    std::int32_t Tag = 0;
    wchar_t DriveLetter = L'C';
    Tavrix::unique_hfile File;
    std::vector<ContainerObject> Objects;
};

} // namespace Quarantine
