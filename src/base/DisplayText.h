#pragma once
// Text that comes from outside the program (a package's label, version and
// permission names, a certificate's names, a phone's answer, a file name) made
// fit to show: bounded, so no control spends minutes laying out one enormous
// word, and plain, so no control character or direction override changes how
// the rest reads. Every place that shows such text goes through DisplayText.
#include <cstddef>
#include <string>
#include <string_view>

namespace base {

struct TDisplayRule {
    // Characters (code points) shown at most; a longer text ends in "…" there.
    std::size_t maxChars;
    // Line ends (LF, CR LF) stay as they are, for boxes of several lines;
    // otherwise they are escaped as every other control character is.
    bool lineBreaks;
};

// A field, a list cell, a status line, a permission name: one line.
inline constexpr TDisplayRule kOneLine{300, false};
// A tooltip or a message box: several lines, where the whole of a text cut in
// its field is read.
inline constexpr TDisplayRule kDetails{4000, true};

// C0 and C1 controls, DEL, and the characters that change the direction of
// what follows (U+061C, U+200E/F, U+202A-U+202E, U+2066-U+2069) and the line
// and paragraph separators (U+2028/9) become visible escapes such as "<U+202E>";
// invalid UTF-8 becomes U+FFFD. The cut never splits a character or an escape.
std::string DisplayText(std::string_view text, const TDisplayRule& rule = kOneLine);

// True when DisplayText would cut the text under this rule (so the whole of it
// belongs in a tooltip or the details).
bool IsCutForDisplay(std::string_view text, const TDisplayRule& rule = kOneLine);

} // namespace base
