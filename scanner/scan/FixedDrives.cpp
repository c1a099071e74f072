#include "FixedDrives.h"

#include "BootEnvironment.h"

void AddFixedDrives(AvScanTask& task, DriveTypeQuery driveType, bool bootEnvironment) {
    for (wchar_t letter = L'C'; letter <= L'Z'; ++letter) {
        if (bootEnvironment && (letter == L'C' || letter == L'Z')) {
            continue;
        }
        const wchar_t root[] = {letter, L':', L'\\', L'\0'};
        if (driveType(root) == DRIVE_FIXED) {
            task.targets.emplace_back(root);
        }
    }
}

void AddFixedDrives(AvScanTask& task) {
    AddFixedDrives(task, &GetDriveTypeW, IsBootEnvironment());
}
