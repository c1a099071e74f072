/*
 * Formats elapsed time and computes the scan rate without keeping any state; zero or negative
 * seconds are shown as 00:00:00.
 */
#include "ScanProgressTexts.h"

#include "Strings.h"

std::wstring FormatElapsed(std::int32_t seconds) {
    constexpr std::int32_t kDay = 24 * 60 * 60;
    const std::int32_t withinDay = seconds > 0 ? seconds % kDay : 0;
    return Ui::Format(L"%02i:%02i:%02i", withinDay / 3600, withinDay / 60 % 60, withinDay % 60);
}

std::int32_t ScanRate(std::int32_t checked, std::int32_t elapsedSeconds) noexcept {
    return elapsedSeconds == 0 ? 0 : checked / elapsedSeconds;
}
