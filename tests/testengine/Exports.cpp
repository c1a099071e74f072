// The seven exports of the engine library, and the optional CoreNextFile. Nothing may leave them as
// an exception.
#include "Engine.h"

extern "C" {

std::int32_t WINAPI CoreInit(CoreInitParams* params) noexcept {
    try {
        return TestEngine::TheEngine().Init(params);
    } catch (...) {
        return 0;
    }
}

std::int32_t WINAPI CoreFree(std::int32_t instance) noexcept {
    try {
        return TestEngine::TheEngine().Free(instance);
    } catch (...) {
        return 0;
    }
}

std::int32_t WINAPI CoreFScan(std::int32_t instance, CoreScanParams* params) noexcept {
    try {
        return TestEngine::TheEngine().FScan(instance, params);
    } catch (...) {
        return 0;
    }
}

std::int32_t WINAPI CoreStopScan(std::int32_t instance) noexcept {
    try {
        return TestEngine::TheEngine().StopScan(instance);
    } catch (...) {
        return 0;
    }
}

std::int32_t WINAPI CoreNextFile(std::int32_t instance, const wchar_t* path) noexcept {
    try {
        return TestEngine::TheEngine().NextFile(instance, path);
    } catch (...) {
        return 0;
    }
}

} // extern "C"
