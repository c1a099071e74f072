#include "InstanceTable.h"

namespace Quorin {

InstanceTable& InstanceTable::Get() {
    static InstanceTable table;
    return table;
}

std::int32_t InstanceTable::Create(std::shared_ptr<const Bases> bases,
                                   OnEngineObjectRoutine onEngineObject, bool baseInstance) {
    std::lock_guard<std::mutex> guard(lock_);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (!slots_[i]) {
            auto number = static_cast<std::int32_t>(i + 1);
            if (baseInstance) {
                shared_ = bases;
            }
            slots_[i] = std::make_shared<Instance>(number, std::move(bases), onEngineObject);
            return number;
        }
    }
    return 0;
}

std::shared_ptr<Instance> InstanceTable::Find(std::int32_t number) {
    if (number < 1 || number > MaxInstances) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(lock_);
    return slots_[number - 1];
}

bool InstanceTable::Free(std::int32_t number) {
    std::shared_ptr<Instance> released;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (number < 1 || number > MaxInstances || !slots_[number - 1]) {
            return false;
        }
        released = std::move(slots_[number - 1]);
    }
    return true; // `released` goes away outside the lock
}

std::shared_ptr<const Bases> InstanceTable::SharedBases() {
    std::lock_guard<std::mutex> guard(lock_);
    return shared_.lock();
}

} // namespace Quorin
