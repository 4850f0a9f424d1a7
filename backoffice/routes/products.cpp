// The catalogue: the whole of it, or what changed since a version the
// terminal holds (?since=VERSION).
#include "routes/routes.hpp"

namespace tarvik::backoffice {

Reply products(Services &services, const Request &request) {
    // One body for every terminal that loads the whole catalogue until it changes.
    Reply reply;
    reply.shared_body = services.catalogue.body_since(parse_catalogue_version(request.query_value("since")));
    return reply;
}

}  // namespace tarvik::backoffice
