/*
 * Turns a packed version number into text and a list of dropped names into a custom scan task.
 */
#include "MainWindowTexts.h"

#include "ScanFilter.h"

#include "Strings.h"

std::wstring FormatCoreVersion(std::uint32_t version) {
    return Ui::Format(L"%i.%i.%i.%i", static_cast<int>(version >> 24),
                      static_cast<int>((version >> 16) & 0xFF),
                      static_cast<int>((version >> 8) & 0xFF), static_cast<int>(version & 0xFF));
}

std::shared_ptr<AvScanTask> MakeDropTask(const std::vector<std::wstring>& names) {
    auto task = std::make_shared<AvScanTask>(ScanType::Custom);
    task->extensions = PotentiallyDangerousExtensions;
    for (const std::wstring& name : names) {
        // When every name is empty, the task is still returned, with no targets.
        if (!name.empty()) {
            task->targets.push_back(name);
        }
    }
    return task;
}
