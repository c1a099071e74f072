/*
 * Runs a listing command and turns each report line into a map entry under its lower-cased path,
 * so callers look files up whatever the case.
 */
#include "QuarantineListing.h"

#include "ScannerProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace ConsoleTest {

std::map<std::wstring, ListedEntry> ListQuarantine(const std::vector<std::wstring>& args) {
    const RunResult result = RunScanner(args);
    EXPECT_EQ(result.exitCode, 0u) << TestSupport::Narrow(result.err);
    std::map<std::wstring, ListedEntry> entries;
    for (const auto& line : result.OutLines()) {
        const auto fields = Fields(line);
        EXPECT_EQ(fields.size(), 4u) << TestSupport::Narrow(line);
        if (fields.size() == 4) {
            // A path listed twice keeps only its last entry.
            entries[TestSupport::Lower(fields[3])] = {fields[0], fields[1], fields[2]};
        }
    }
    return entries;
}

} // namespace ConsoleTest
