// Which signatures apply to an object: by the target they name, the types of the object
// and the form of it being matched (its raw bytes, or a normalised web page or text).
#pragma once

#include "formats/FileType.h"

#include <cstdint>

namespace Quorin {

enum class MatchForm : std::uint8_t { Raw, HtmlPage, HtmlText, Text };

struct ObjectKind {
    FileTypes types;
    bool pe = false;
    MatchForm form = MatchForm::Raw;

    // Web pages and text are matched in their normalised forms only; every other target
    // on the raw bytes of an object of its type.
    bool Admits(std::uint8_t target) const {
        switch (form) {
        case MatchForm::HtmlPage:
        case MatchForm::HtmlText:
            return target == static_cast<std::uint8_t>(FileType::Html);
        case MatchForm::Text:
            return target == static_cast<std::uint8_t>(FileType::Text);
        case MatchForm::Raw:
            break;
        }
        if (target == static_cast<std::uint8_t>(FileType::Pe)) {
            return pe;
        }
        return target != static_cast<std::uint8_t>(FileType::Html) &&
               target != static_cast<std::uint8_t>(FileType::Text) &&
               types.Has(static_cast<FileType>(target));
    }
};

} // namespace Quorin
