#pragma once
// The catalogue answer, built once per catalogue change and shared by every
// response that sends it. A change is seen through the database's catalogue
// version, which triggers on the catalogue's tables raise, so changes made by
// another process on the same database (an import from the command line,
// another back-office node) count too.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "store.hpp"

namespace tarvik::backoffice {

class CatalogueAnswer {
public:
    explicit CatalogueAnswer(Store &store);

    // The whole answer body, rebuilt only when the catalogue has changed.
    std::shared_ptr<const std::string> body();

private:
    Store &store_;
    std::optional<std::int64_t> version_;
    std::shared_ptr<const std::string> body_;
};

}  // namespace tarvik::backoffice
