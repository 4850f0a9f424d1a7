// The catalogue.
#include "routes/routes.hpp"

namespace tarvik::backoffice {

Reply products(Services &services, const Request &) {
    // Written by hand around the prebuilt list so a large catalogue is not
    // copied into a second JSON tree.
    Reply reply;
    reply.body = R"({"success":true,"data":)" + services.store.products_json() + "}";
    return reply;
}

}  // namespace tarvik::backoffice
