// Creates a container file, writes its header and appends files to it. Never renames
// or deletes the file: the store does that once the writer is gone.
#pragma once

#include "ContainerObject.h"
#include "Handles.h"
#include "Threat.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quarantine {

class CContainerWriter {
public:
    // Raises std::runtime_error "Failed to create file" when the file cannot be created,
    // InvalidParameter when threatName has 64 or more characters.
    CContainerWriter(const std::wstring& containerPath, const std::wstring& threatName,
                     std::int32_t tag);
    virtual ~CContainerWriter() = default;
    CContainerWriter(const CContainerWriter&) = delete;
    CContainerWriter& operator=(const CContainerWriter&) = delete;

    // Appends the file at sourcePath. A failed append leaves the container as it was.
    // The reference stays valid until the next AddFile.
    const ContainerObject& AddFile(const std::wstring& sourcePath, AvCore::ObjectType objectType,
                                   bool curable, bool verdictOne);
    // Forces everything written so far to the disk (IOError "FlushFileBuffers failed").
    void Flush();
    std::int64_t GetCreationTime() const noexcept { return CreationTime; }

private:
    void AppendObject(HANDLE source, const std::wstring& sourcePath, AvCore::ObjectType objectType,
                      bool curable, bool verdictOne, ContainerObject& object);

    Tavrix::unique_hfile File;
    std::wstring ContainerPath;
    std::vector<ContainerObject> Objects;
    std::wstring ThreatName;
    std::int64_t CreationTime = 0;
    std::int32_t Tag = 0;
};

} // namespace Quarantine
