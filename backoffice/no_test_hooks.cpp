// Builds without test hooks: the server answers every request itself.
#include <stdexcept>

#include "api_layer.hpp"

namespace tarvik::backoffice {

std::unique_ptr<ApiLayer> make_test_hooks(bool enabled, Services &, ApiAnswers) {
    if (enabled) {
        throw std::runtime_error("this build has no test hooks; they are only compiled into test builds");
    }
    return nullptr;
}

}  // namespace tarvik::backoffice
