// The drives that quick and full scans cover.
#pragma once

#include "ScanTask.h"

#include <windows.h>

// Shape of GetDriveTypeW.
using DriveTypeQuery = UINT(WINAPI*)(LPCWSTR root);

// Appends "C:\" to "Z:\" in order for each fixed drive; in the own boot environment
// C: and Z: are never appended. A: and B: are never looked at.
void AddFixedDrives(AvScanTask& task);

// The same with the drive query and the boot-environment answer supplied.
void AddFixedDrives(AvScanTask& task, DriveTypeQuery driveType, bool bootEnvironment);
