// The host's three stored functions and the library's side of the two host
// queries, the threat notice and the mapping of rule outcomes to result codes.
#pragma once

#include "Text.h"
#include "UTypes.h"

#include <cstdint>

namespace HRules {

// What a rule routine answers: 0 nothing, 1 or 2 the matching row's verdict, 3
// white-listed. ThreatName is set for outcomes 1 and 2.
struct TRuleOutcome {
    int32_t Outcome = 0;
    const char* ThreatName = nullptr;
};

inline constexpr int32_t OutcomeNone = 0;
inline constexpr int32_t OutcomeVerdict1 = 1;
inline constexpr int32_t OutcomeVerdict2 = 2;
inline constexpr int32_t OutcomeWhiteListed = 3;

void ClearHostCallbacks() noexcept;
void StoreHostCallbacks(TOnThreat onThreat, TCheckFileTrust checkFileTrust,
                        TCheckWhiteListEntry checkWhiteListEntry) noexcept;

// Asks the host whether `path` is on its white list (0: it is not), writing the
// query and its answer to the debug output.
uint32_t HIPSCheckWhiteListEntry(const TText& path);

// The file-trust query with the buffer one rule evaluation shares.
class TFileTrustQuery {
public:
    TFileTrustQuery() noexcept = default;
    TFileTrustQuery(const TFileTrustQuery&) = delete;
    TFileTrustQuery& operator=(const TFileTrustQuery&) = delete;

    // 0: not trusted (also when the host registered no CheckFileTrust).
    int32_t Check(const TText& path);

private:
    wchar_t buffer_[TrustBufferCapacity] = {};
};

// Sends {objectPath, threatName, 2} to OnThreat; skipped when none is registered.
void SendThreatNotice(const TText& objectPath, const char* threatName);

// Result code of an outcome; outcome 2 sends its notice about `objectPath` first.
int32_t ResultCodeOf(const TRuleOutcome& outcome, const TText& objectPath);

} // namespace HRules
