// The catalogue.
#include "routes/routes.hpp"

namespace tarvik::backoffice {

Reply products(Services &services, const Request &) {
    // One body for every terminal that loads the catalogue until it changes.
    Reply reply;
    reply.shared_body = services.catalogue.body();
    return reply;
}

}  // namespace tarvik::backoffice
