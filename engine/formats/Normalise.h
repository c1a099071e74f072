// The normalised forms in which signatures for web pages (target 3) and for text
// (target 7) are matched; signatures for any object match the raw bytes.
//
// Text: UTF-16 (by its mark, or ASCII in every other byte) becomes one byte per
// character (UTF-8 above 0x7F); ASCII letters become lower case; every run of white
// space (blank, tab, CR, LF, form feed, vertical tab) becomes one blank.
//
// A web page gives two forms:
// - the page: letters lower case; character references decoded (`&#113;`, `&#x71;`,
//   `&amp;`, `&lt;`, `&nbsp;` and the other common names; a character below 256 as that
//   byte, others in UTF-8); comments removed; white space as in text, except that
//   white space right after a tag or comment is dropped; inside a tag, white space is one blank,
//   none around `=` or before `>`, and a value in single quotes is put in double quotes;
//   the text of a script element as script text (white space dropped, single quotes as
//   double quotes, references decoded), an encoded script decoded (ScriptDecoder.h) in
//   an element whose language says so; a file that is one encoded script is read as
//   the page `<script>`, its decoded text, the rest, `</script>`;
// - the text: the same with every tag, comment and character reference replaced by one
//   blank, and no script text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quorin {

std::string NormalisedText(const std::uint8_t* data, std::size_t size);

struct HtmlForms {
    std::string page;
    std::string text;
};
HtmlForms NormalisedHtml(const std::uint8_t* data, std::size_t size);

} // namespace Quorin
