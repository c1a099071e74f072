// The normalised forms (web pages, text) of an object read in windows, matched as for the
// same bytes held whole: the object's types are told from its first bytes as far as an
// object held whole has them told (markup up to HtmlWindow), and a page or text of up to
// MaxFormObject is read whole for its forms. A larger one has no normalised forms.
#include "ObjectScanner.h"

#include <algorithm>
#include <new>

namespace Quorin {

namespace {

constexpr std::size_t MaxFormObject = 32u << 20;

} // namespace

void ObjectScanner::MatchStreamedForms(const ReadAt& read, std::size_t size, const PeImage* pe,
                                       std::vector<std::uint8_t>& window, bool& readFailed,
                                       Finding& finding) {
    const std::uint32_t formTargets = (1u << static_cast<unsigned>(FileType::Html)) |
                                      (1u << static_cast<unsigned>(FileType::Text));
    if ((bases_.TypedTargets() & formTargets) == 0 || finding.verdict != 0 ||
        size > MaxFormObject || PollStop()) {
        return;
    }
    const std::size_t head = std::min(size, HtmlWindow);
    if (window.size() < head) {
        window.resize(head);
    }
    std::size_t got = read(0, window.data(), head);
    if (got != head) {
        readFailed = true;
        return;
    }
    const FileTypes types = TypesOf(window.data(), head);
    if (!types.Has(FileType::Html) && !types.Has(FileType::Text)) {
        return;
    }
    std::vector<std::uint8_t> whole;
    try {
        whole.resize(size);
    } catch (const std::bad_alloc&) {
        limitReached_ = true; // its forms could not be made: never clean for them
        return;
    }
    got = read(0, whole.data(), size);
    if (got != size) {
        readFailed = true;
        return;
    }
    kind_.types = TypesOf(whole.data(), size);
    ownSize_ = size;
    MatchNormalised(whole.data(), size, pe, finding);
}

} // namespace Quorin
