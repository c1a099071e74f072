// The manager is one object for the whole program: every test starts it afresh on a
// chosen set of fixed drives and records what Ready reports.
#pragma once

#include "AvQuarantineManager.h"
#include "ManagerOnDriveD.h"
#include "QuarantineTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

class ManagerTest : public testing::Test {
protected:
    void SetUp() override { QuarantineTest::StartManagerOnDriveD(); }
    void TearDown() override { QuarantineTest::StopManager(); }

    // A container at D:\TVR.QUAR\<name> registered as an entry of the store.
    int RegisterContainer(const std::wstring& name, const std::string& bytes,
                          const std::wstring& originalPath, std::int64_t creationTime = 1) {
        const std::wstring folder = QuarantineTest::FolderOf(L'D');
        CreateDirectoryW(folder.c_str(), nullptr);
        Quarantine::Entry entry;
        entry.OriginalPath = originalPath;
        entry.ContainerPath = folder + L"\\" + name;
        entry.CreationTime = creationTime;
        TestSupport::WriteBytes(entry.ContainerPath, bytes);
        return AvQuarantineManager::GetStore()->RegisterEntry(entry);
    }

    bool Registered(int identifier) {
        Quarantine::Entry entry;
        return AvQuarantineManager::GetStore()->GetEntry(identifier, entry);
    }

    std::vector<bool> ready;
    boost::signals2::scoped_connection readyConnection =
        AvQuarantineManager::Instance().Ready.connect([this](bool ok) { ready.push_back(ok); });
    TestSupport::TempDir dir{L"D:\\", L"manager"};
};
