#pragma once
// A layer around the server's API answers, for tests only: scripted answers,
// recorded arrivals, and its own routes under /_test/. A build without test
// hooks has none, and the server then answers every request itself.

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "routes/dispatch.hpp"

namespace tarvik::backoffice {

using Routed = std::variant<Reply, std::unique_ptr<Call>>;

// What the server lends the layer.
struct ApiAnswers {
    // Routes an API request (`route` below /api/v1): its checks, its parsed body.
    std::function<Routed(const Exchange &, const std::string &route)> route;
    // Runs a routed request and hands its answer to `done`, at once or (for a
    // route on a worker) later.
    std::function<void(std::unique_ptr<Call>, std::function<void(Reply)> done)> run;
};

class ApiLayer {
public:
    virtual ~ApiLayer() = default;
    // Whether `path` is one of the layer's own.
    virtual bool owns(const std::string &path) const = 0;
    virtual void handle_own(const std::shared_ptr<Exchange> &exchange) = 0;
    // An API request (`route` below /api/v1), answered as scripted or through the server.
    virtual void handle_api(const std::shared_ptr<Exchange> &exchange, const std::string &route) = 0;
};

// The test hooks when `enabled` (a build without them then throws
// std::runtime_error); nothing when not.
std::unique_ptr<ApiLayer> make_test_hooks(bool enabled, Services &services, ApiAnswers server);

}  // namespace tarvik::backoffice
