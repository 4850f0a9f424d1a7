#pragma once
// Scripted answers for tests: queued per request path, each used `count`
// times, oldest first; a cycling answer goes to the back of the queue after
// each use instead, so a list of them repeats until reset. Also counts how
// often each sale's transaction id has arrived, whatever the answer was.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "store.hpp"

namespace tarvik::backoffice {

struct ScriptedAnswer {
    std::string path;                 // below the API root, e.g. "/new-sale"
    std::string method;               // empty: any method
    std::optional<unsigned> status;   // nothing: answer normally (after the delay)
    std::optional<std::string> body;  // sent as it is; JSON unless content_type says otherwise
    std::string content_type = "application/json; charset=utf-8";
    unsigned delay_ms = 0;
    bool reset_connection = false;
    // The request takes effect as usual first; only its answer is scripted
    // (replaced, held back or lost), as when a reply goes astray after the commit.
    bool process = false;
    bool cycle = false;
    int count = 1;
};

class FaultScript {
public:
    // Reads one scripted answer from a JSON request; an error text when it is malformed.
    static std::variant<ScriptedAnswer, std::string> parse(const Json &request);

    void add(ScriptedAnswer answer) { answers_.push_back(std::move(answer)); }
    // The next answer scripted for this request, used up by one.
    std::optional<ScriptedAnswer> take(const std::string &method, const std::string &path);
    std::size_t pending() const { return answers_.size(); }

    void record_arrival(const std::string &transaction_id);
    // Transaction ids in order of first arrival, with their arrival counts.
    const std::vector<std::pair<std::string, int>> &arrivals() const { return arrivals_; }

    // Scripted answers only; the arrivals stay for the test to read.
    void clear_answers() { answers_.clear(); }
    void clear() {
        answers_.clear();
        arrivals_.clear();
        arrival_index_.clear();
    }

private:
    std::deque<ScriptedAnswer> answers_;
    std::vector<std::pair<std::string, int>> arrivals_;
    std::unordered_map<std::string, std::size_t> arrival_index_;
};

}  // namespace tarvik::backoffice
