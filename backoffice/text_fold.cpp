/*
 * Folds text for comparison by lower-casing it, decomposing it and copying the result without its
 * combining marks.
 */
#include "text_fold.hpp"

#include <glib.h>

namespace tarvik::backoffice {

std::string fold_text(std::string_view text) {
    // This check also rejects embedded NUL bytes, which would cut the text short in the loop
    // below.
    if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) {
        return std::string(text);
    }
    // The same order as the page: lower case first, then decomposition.
    g_autofree char *lower = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    g_autofree char *decomposed = g_utf8_normalize(lower, -1, G_NORMALIZE_NFKD);
    std::string out;
    if (decomposed == nullptr) {
        return lower;
    }
    for (const char *p = decomposed; *p != '\0'; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        // "É" arrives here as "e" plus U+0301, and only the "e" is kept.
        if (g_unichar_ismark(c)) {
            continue;
        }
        if (c == U'ß') {
            out += "ss";
        } else if (c == U'ς') {
            out += "σ";
        } else {
            out.append(p, static_cast<size_t>(g_utf8_next_char(p) - p));
        }
    }
    return out;
}

}  // namespace tarvik::backoffice
