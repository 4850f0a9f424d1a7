#include "catalogue_answer.hpp"

namespace tarvik::backoffice {

CatalogueAnswer::CatalogueAnswer(Store &store) : store_(store) {}

std::shared_ptr<const std::string> CatalogueAnswer::body() {
    const std::int64_t current = store_.catalogue_version();
    if (!body_ || version_ != current) {
        // Written by hand around the prebuilt list so a large catalogue is
        // not copied into a second JSON tree.
        body_ = std::make_shared<const std::string>(R"({"success":true,"data":)" + store_.build_products_json() + "}");
        version_ = current;
    }
    return body_;
}

}  // namespace tarvik::backoffice
