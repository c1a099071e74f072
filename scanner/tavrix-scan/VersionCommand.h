// --version: the program's version from its version resource, then the engine's
// version and the size of its base. Returns the exit status.
#pragma once

#include "CommandLine.h"

int RunVersionCommand(const CommandLine& line);
