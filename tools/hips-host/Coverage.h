// Rule coverage of a run: for every row of the plug-in's rule tables, how many events
// matched it, learnt from the results and notices alone. A row of verdict 1 answers
// without a notice, so which of those rows matched cannot be seen; such rows are
// listed as not observable and their events counted together.
#pragma once

#include "EventFile.h"
#include "HostSession.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace HipsHost {

class CCoverage {
public:
    CCoverage();

    // Counts what one event gave.
    void Record(const TEvent& event, const TEventOutcome& outcome);
    // The report, one line per row, then the notices of no row and a summary.
    std::vector<std::wstring> Report() const;

private:
    struct TRow {
        std::wstring Table;     // e.g. "black registry user 1"
        std::string Threat;     // the notice that shows the row; empty for the white list
        std::wstring ImageName; // white-list rows: the image name that result 2 shows
        bool Observable = true;
        size_t Events = 0;
    };

    std::vector<TRow> rows_;
    size_t verdictOneEvents_ = 0;             // registry events answered 3
    std::map<std::string, size_t> strangers_; // notices that name no row
};

} // namespace HipsHost
