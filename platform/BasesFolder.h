// Where the engine library and its virus bases live: "Bases" beside the program.
#pragma once

#include <string>

// The program's own folder with a trailing backslash, then "Bases"; empty when the
// program's path cannot be read.
std::wstring GetBasesFolder();
