#include "JsonLine.h"

#include <cwctype>

namespace ConsoleTest {
namespace {

class Reader {
public:
    explicit Reader(const std::wstring& text) : text_(text) {}

    std::optional<JsonObject> Object() {
        JsonObject object;
        if (!Take(L'{')) {
            return std::nullopt;
        }
        if (Take(L'}')) {
            return AtEnd() ? std::optional(object) : std::nullopt;
        }
        do {
            std::wstring key;
            JsonValue value;
            if (!String(key) || !Take(L':') || !Value(value)) {
                return std::nullopt;
            }
            std::string narrowKey(key.begin(), key.end());
            if (!object.emplace(narrowKey, value).second) {
                return std::nullopt; // a key twice
            }
        } while (Take(L','));
        if (!Take(L'}') || !AtEnd()) {
            return std::nullopt;
        }
        return object;
    }

private:
    bool AtEnd() const { return at_ == text_.size(); }
    bool Take(wchar_t c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool Literal(const wchar_t* word) {
        const std::wstring w = word;
        if (text_.compare(at_, w.size(), w) != 0) {
            return false;
        }
        at_ += w.size();
        return true;
    }

    bool Value(JsonValue& value) {
        if (at_ < text_.size() && text_[at_] == L'"') {
            value.kind = JsonValue::Kind::String;
            return String(value.text);
        }
        for (const wchar_t* word : {L"true", L"false"}) {
            if (Literal(word)) {
                value = {JsonValue::Kind::Bool, word};
                return true;
            }
        }
        if (Literal(L"null")) {
            value = {JsonValue::Kind::Null, L""};
            return true;
        }
        const std::size_t start = at_;
        Take(L'-');
        while (at_ < text_.size() && std::iswdigit(text_[at_])) {
            ++at_;
        }
        value = {JsonValue::Kind::Number, text_.substr(start, at_ - start)};
        return at_ > start && value.text != L"-";
    }

    bool Hex4(unsigned& unit) {
        if (at_ + 4 > text_.size()) {
            return false;
        }
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const wchar_t c = text_[at_++];
            unit <<= 4;
            if (c >= L'0' && c <= L'9') {
                unit |= static_cast<unsigned>(c - L'0');
            } else if (c >= L'a' && c <= L'f') {
                unit |= static_cast<unsigned>(c - L'a' + 10);
            } else if (c >= L'A' && c <= L'F') {
                unit |= static_cast<unsigned>(c - L'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    }

    bool String(std::wstring& out) {
        if (!Take(L'"')) {
            return false;
        }
        while (at_ < text_.size()) {
            const wchar_t c = text_[at_++];
            if (c == L'"') {
                return true;
            }
            if (c < 0x20) {
                return false; // raw control characters are not allowed
            }
            if (c != L'\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) {
                return false;
            }
            const wchar_t e = text_[at_++];
            const std::wstring simple = L"\"\\/bfnrt";
            const std::wstring meant = L"\"\\/\b\f\n\r\t";
            if (const auto found = simple.find(e); found != std::wstring::npos) {
                out += meant[found];
            } else if (unsigned unit = 0; e == L'u' && Hex4(unit)) {
                out += static_cast<wchar_t>(unit);
            } else {
                return false;
            }
        }
        return false;
    }

    const std::wstring& text_;
    std::size_t at_ = 0;
};

} // namespace

std::optional<JsonObject> ParseJsonLine(const std::wstring& line) {
    return Reader(line).Object();
}

} // namespace ConsoleTest
