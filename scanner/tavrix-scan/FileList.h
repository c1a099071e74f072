// Scan targets read from a file, one a line, in UTF-8.
#pragma once

#include <string>
#include <vector>

// Appends the file's lines to `targets`: a byte order mark, carriage returns and blank
// lines are left out. `path` "-" reads standard input to its end. False, with the reason
// in `error`, when the file cannot be read.
bool ReadFileList(const std::wstring& path, std::vector<std::wstring>& targets,
                  std::wstring& error);
