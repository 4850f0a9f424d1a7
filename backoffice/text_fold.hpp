#pragma once
// Text as the register's product search compares it (web/script/catalogue.js,
// `foldText`): lower-cased, then decomposed with the compatibility forms
// (full-width letters, ligatures), accents and other combining marks dropped,
// and the two letters decomposition leaves apart (ß, final ς) written as typed.
// The back office folds product names the same way, so the owner's search
// finds what the terminal's finds.

#include <string>
#include <string_view>

namespace tarvik::backoffice {

// `text` folded; text that is not UTF-8 is returned as it is.
std::string fold_text(std::string_view text);

}  // namespace tarvik::backoffice
