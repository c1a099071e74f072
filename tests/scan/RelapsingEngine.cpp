// A Quorin.DLL stand-in whose every file stays infected: each detect call finds a
// curable threat and each cure appends one byte, so the file changes on every cure and
// is infected again on every re-scan.
#include <CoreApi.h>

#include <windows.h>

#include <atomic>
#include <cstring>

namespace {

std::atomic<std::int32_t> nextInstance{2};

bool AppendByte(const wchar_t* path) noexcept {
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    BOOL ok = WriteFile(file, "+", 1, &written, nullptr);
    CloseHandle(file);
    return ok && written == 1;
}

} // namespace

extern "C" {

std::int32_t WINAPI CoreInit(CoreInitParams* params) noexcept {
    if (params->onEngineObject == nullptr) {
        params->versionAndCount[0] = 0x01000000;
        params->versionAndCount[1] = 1;
        return 1;
    }
    return nextInstance.fetch_add(1) % 63 + 2;
}

std::int32_t WINAPI CoreFree(std::int32_t) noexcept {
    return 0;
}

std::int32_t WINAPI CoreFScan(std::int32_t, CoreScanParams* params) noexcept {
    if (params->mode == Quorin::CoreModeCure) {
        params->result->actionDone = AppendByte(params->path) ? Quorin::CoreModeCure : 0;
        return 0;
    }
    std::strcpy(params->threatName, "Test.Relapsing");
    params->result->curable = 1;
    return 1;
}

std::int32_t WINAPI CoreStopScan(std::int32_t) noexcept {
    return 0;
}
} // extern "C"
