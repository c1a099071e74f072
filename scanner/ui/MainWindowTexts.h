// What the main window makes of the engine's numbers and of a drop of files.
#pragma once

#include "ScanTask.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The engine version as "a.b.c.d", one byte each, the most significant first.
std::wstring FormatCoreVersion(std::uint32_t version);

// The custom scan of dropped names, in drop order: potentially dangerous files only.
// Empty names are left out.
std::shared_ptr<AvScanTask> MakeDropTask(const std::vector<std::wstring>& names);
