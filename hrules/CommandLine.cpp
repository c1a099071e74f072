/*
 * Cuts a command line into tokens in one pass, keeping the current token and a quote flag.
 */
#include "CommandLine.h"

namespace HRules {

std::vector<std::wstring> SplitCommandLine(std::wstring_view text) {
    std::vector<std::wstring> tokens;
    std::wstring token;
    bool quoted = false;
    for (const wchar_t c : text) {
        if (c == L'"') {
            // A quote does not end a token: a"b c"d gives the one token ab cd.
            quoted = !quoted;
        } else if (c == L' ' && !quoted) {
            if (!token.empty()) {
                tokens.push_back(std::move(token));
                token.clear();
                if (tokens.size() == MaxCommandLineTokens) {
                    return tokens;
                }
            }
        } else {
            token += c;
        }
    }
    // The last token has no space after it to push it.
    if (!token.empty()) {
        tokens.push_back(std::move(token));
    }
    return tokens;
}

} // namespace HRules
