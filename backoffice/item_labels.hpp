#pragma once
// Item labels stand for one piece each. A product sold by weight or measure
// (any unit but the piece) cannot carry them: how much of it is sold comes
// from the scale or its scale label, so none of its item labels could be
// sold. The register refuses such a label when it is scanned; the catalogue
// never takes one on in the first place.

#include <optional>
#include <string>

namespace tarvik::backoffice {

// A product's unit as the catalogue keeps it: nothing for the piece (or no
// unit at all), otherwise the unit it is weighed or measured in.
inline std::optional<std::string> measured_unit(const std::optional<std::string> &unit) {
    if (!unit || unit->empty() || *unit == "piece") {
        return std::nullopt;
    }
    return unit;
}

// Whether a product with this unit may carry item labels.
inline bool takes_item_labels(const std::optional<std::string> &unit) { return !measured_unit(unit).has_value(); }

// Why a product with `code` and the measured `unit` cannot have item labels.
inline std::string item_labels_refusal(const std::string &unit, const std::string &code) {
    return "unit " + unit + ": " + code + " has item labels, which sell one piece each; sell it by the piece or take " +
           "its item labels off";
}

}  // namespace tarvik::backoffice
