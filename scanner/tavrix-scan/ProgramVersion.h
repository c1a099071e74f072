// The version of the running program, from its own version resource.
#pragma once

#include <string>

// "a.b.c.d" of the fixed file version; empty when the program has no version resource.
std::wstring ProgramVersion();
