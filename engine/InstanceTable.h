// The engine's instances, numbered 1 to 64, and the bases that the latest base
// instance loaded (scanner instances, created without a folder, share them).
#pragma once

#include "Instance.h"

#include <array>
#include <memory>
#include <mutex>

namespace Quorin {

class InstanceTable {
public:
    // The one table of the loaded library.
    static InstanceTable& Get();

    // A new instance number, or 0 when all 64 are taken. A base instance's bases
    // become the ones later scanner instances share.
    std::int32_t Create(std::shared_ptr<const Bases> bases, OnEngineObjectRoutine onEngineObject,
                        bool baseInstance);
    std::shared_ptr<Instance> Find(std::int32_t number);
    bool Free(std::int32_t number);
    std::shared_ptr<const Bases> SharedBases();

private:
    InstanceTable() = default;

    std::mutex lock_;
    std::array<std::shared_ptr<Instance>, MaxInstances> slots_;
    std::weak_ptr<const Bases> shared_;
};

} // namespace Quorin
