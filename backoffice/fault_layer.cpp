// The test hooks around the server's answers: each API request first counts
// its sale's arrival, then takes a scripted answer if one is queued for it;
// the routes under /_test/ script answers, read the arrivals and reset.
#include <glib.h>

#include <array>
#include <set>

#include "api_layer.hpp"
#include "fault_script.hpp"

namespace tarvik::backoffice {
namespace {

constexpr std::string_view kTestRoot = "/_test";

// Paths are given below kTestRoot, because handle_own cuts that prefix off before it looks for a
// route.
const std::array kTestRoutes{
    Route{"POST", "/faults", false, Access::Public, nullptr, Body::Json, test_add_fault},
    Route{"DELETE", "/faults", false, Access::Public, nullptr, Body::None, test_clear_faults},
    Route{"GET", "/sales", false, Access::Public, nullptr, Body::None, test_sales},
    Route{"POST", "/reset", false, Access::Public, nullptr, Body::None, test_reset},
    Route{"POST", "/pairing-code", false, Access::Public, nullptr, Body::None, test_pairing_code},
    Route{"POST", "/revoke-terminals", false, Access::Public, nullptr, Body::None, test_revoke_terminals},
};

// Sits in front of the server's own answers: handle_own serves the test routes, and handle_api
// passes a request on, replaces its answer or delays it. It runs on one thread's main context, and
// pending timers hold a bare pointer to the layer, so the destructor has to remove them.
class FaultLayer final : public ApiLayer {
public:
    FaultLayer(Services &services, ApiAnswers server) : services_(services), server_(std::move(server)) {
        services_.faults = &script_;
    }
    // Not copyable: services_.faults points at this object's script_, and the timers point at the
    // object itself.
    FaultLayer(const FaultLayer &) = delete;
    FaultLayer &operator=(const FaultLayer &) = delete;
    ~FaultLayer() override {
        // Cleared first, so that no pointer to script_ outlives the layer.
        services_.faults = nullptr;
        for (const guint timer : delayed_) {
            if (GSource *source = g_main_context_find_source_by_id(g_main_context_get_thread_default(), timer)) {
                // Destroying the source also calls its destroy notify, which frees the Delayed and
                // lets go of its exchange. The lookup works just on the thread whose default
                // context the timers were attached to.
                g_source_destroy(source);
            }
        }
    }

    // The slash is part of the test: "/_test/faults" belongs here, "/_testing" does not.
    bool owns(const std::string &path) const override { return path.rfind(std::string(kTestRoot) + "/", 0) == 0; }

    void handle_own(const std::shared_ptr<Exchange> &exchange) override {
        Routed routed = route_request(services_, kTestRoutes, *exchange, exchange->path().substr(kTestRoot.size()));
        if (auto *refusal = std::get_if<Reply>(&routed)) {
            exchange->reply(std::move(*refusal));
            return;
        }
        const Call &call = *std::get<std::unique_ptr<Call>>(routed);
        exchange->reply(call.route->handler(services_, call.request));
    }

    void handle_api(const std::shared_ptr<Exchange> &exchange, const std::string &route) override {
        Routed routed = server_.route(*exchange, route);
        // A retried sale is counted each time, even if a scripted failure answers it. A request
        // that routing refused holds a Reply instead of a Call and is not counted.
        if (auto *call = std::get_if<std::unique_ptr<Call>>(&routed); call != nullptr && route == "/new-sale") {
            if (const auto id = sale_transaction_id(*(*call)->request.json)) {
                script_.record_arrival(*id);
            }
        }
        // Taken even when routing refused the request, so a refusal also uses up a scripted
        // answer.
        auto answer = script_.take(exchange->method(), route);
        if (!answer) {
            run(std::move(routed), [exchange](Reply reply) { exchange->reply(std::move(reply)); });
            return;
        }
        // The routed request travels along unrun. If a status is scripted it never runs: a
        // scripted 500 leaves the sale unmade here, whereas with process set the sale is made and
        // the client still sees the 500.
        if (!answer->process) {
            schedule(exchange, std::move(*answer), std::move(routed));
            return;
        }
        // The request takes effect first; what is scripted is done to its answer.
        run(std::move(routed), [this, exchange, scripted = std::move(*answer)](Reply real) mutable {
            if (!scripted.status && !scripted.reset_connection) {  // the real answer, only late
                scripted.status = real.status;
                // The real body may be held in one of three ways, and is turned into a plain
                // string because that is what a ScriptedAnswer carries. It replaces a scripted
                // body that came without a status.
                scripted.body = real.shared_body ? *real.shared_body
                                : real.file_body ? real.file_body->contents()
                                                 : std::move(real.body);
                scripted.content_type = std::move(real.content_type);
            }
            schedule(exchange, std::move(scripted), std::nullopt);
        });
    }

private:
    void run(Routed routed, std::function<void(Reply)> done) {
        if (auto *refusal = std::get_if<Reply>(&routed)) {
            done(std::move(*refusal));
            return;
        }
        server_.run(std::get<std::unique_ptr<Call>>(std::move(routed)), std::move(done));
    }

    // A delay holds only this answer: the connection waits while the others are served.
    void schedule(const std::shared_ptr<Exchange> &exchange, ScriptedAnswer answer, std::optional<Routed> routed) {
        if (answer.delay_ms == 0) {
            finish(exchange, answer, std::move(routed));
            return;
        }
        // What a timer needs until it fires. The shared pointer keeps the exchange alive while the
        // client waits.
        struct Delayed {
            FaultLayer *layer;
            std::shared_ptr<Exchange> exchange;
            ScriptedAnswer answer;
            std::optional<Routed> routed;
            guint timer = 0;
        };
        auto *delayed = new Delayed{this, exchange, std::move(answer), std::move(routed)};
        // On the server's own main context, like every other source of it.
        GSource *timer = g_timeout_source_new(delayed->answer.delay_ms);
        g_source_set_callback(
            timer,
            +[](gpointer data) -> gboolean {
                auto *d = static_cast<Delayed *>(data);
                // Removed before the answer is made, so the set lists just the timers still
                // waiting.
                d->layer->delayed_.erase(d->timer);
                try {
                    d->layer->finish(d->exchange, d->answer, std::move(d->routed));
                } catch (const std::exception &error) {
                    // An exception must not unwind through GLib's C code, so it becomes an error
                    // reply here.
                    d->exchange->reply(internal_error("delayed request", error));
                }
                // Ends the timer, after which the destroy notify deletes d.
                return G_SOURCE_REMOVE;
            },
            delayed, +[](gpointer data) { std::unique_ptr<Delayed>(static_cast<Delayed *>(data)); });
        delayed->timer = g_source_attach(timer, g_main_context_get_thread_default());
        // The context holds its own reference once the source is attached, so the local one is
        // given up.
        g_source_unref(timer);
        delayed_.insert(delayed->timer);
    }

    void finish(const std::shared_ptr<Exchange> &exchange, const ScriptedAnswer &answer, std::optional<Routed> routed) {
        if (answer.reset_connection) {
            exchange->drop();
            return;
        }
        // No status means the normal answer, only late, so the request runs now. handle_api fills
        // the status in for requests that have already run, so they do not run a second time.
        if (!answer.status) {
            if (routed) {
                run(std::move(*routed), [exchange](Reply reply) { exchange->reply(std::move(reply)); });
            }
            return;
        }
        Reply reply;
        reply.status = *answer.status;
        reply.content_type = answer.content_type;
        if (answer.body) {
            // Without a scripted body the status picks one: 201 gets a success object, 503 a
            // failure with a message.
            reply.body = *answer.body;
        } else if (*answer.status >= 200 && *answer.status < 300) {
            reply.body = R"({"success":true})";
        } else {
            reply.body = Json{{"success", false}, {"message", "Scripted failure."}}.dump();
        }
        exchange->reply(std::move(reply));
    }

    Services &services_;
    ApiAnswers server_;
    FaultScript script_;
    std::set<guint> delayed_;  // timers of scripted answers waiting out their delay
};

}  // namespace

// Gives a null pointer when the hooks are off, which the caller must check for; services.faults is
// then left untouched.
std::unique_ptr<ApiLayer> make_test_hooks(bool enabled, Services &services, ApiAnswers server) {
    if (!enabled) {
        return nullptr;
    }
    return std::make_unique<FaultLayer>(services, std::move(server));
}

}  // namespace tarvik::backoffice
