// The quarantine manager of one test over the fixed drive D: alone: released, and the
// quarantine folders cleared, before the test and after it. For the tests that link the
// manager.
#pragma once

#include "AvQuarantineManager.h"
#include "QuarantineTestSupport.h"

namespace QuarantineTest {

inline void StartManagerOnDriveD() {
    ClearQuarantineFolders();
    AvQuarantineManager::Release();
    AvQuarantineManager::SetDriveTypeQuery(FixedOnly<L'd'>);
}

inline void StopManager() {
    AvQuarantineManager::Release();
    AvQuarantineManager::SetDriveTypeQuery(nullptr);
    ClearQuarantineFolders();
}

} // namespace QuarantineTest
