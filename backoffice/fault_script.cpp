/*
 * Reads scripted answers from JSON, hands them out to matching requests and counts the arrivals of
 * transaction ids. A script goes through parse, which checks it and puts its path and method into
 * one form, then through add into the queue, where take finds it by comparing exactly. The arrival
 * counts are kept apart from the queue and don't affect which answer is chosen.
 */
#include "fault_script.hpp"

#include <algorithm>

namespace tarvik::backoffice {
namespace {

constexpr std::string_view kApiRoot = "/api/v1";

}  // namespace

std::variant<ScriptedAnswer, std::string> FaultScript::parse(const Json &request) {
    ScriptedAnswer answer;
    const auto path = request.find("path");
    if (path == request.end() || !path->is_string() || path->get<std::string>().empty()) {
        return std::string("path is required");
    }
    answer.path = path->get<std::string>();
    // The slash is added before the root is cut off, so "new-sale", "/new-sale" and
    // "/api/v1/new-sale" all end up as "/new-sale".
    if (answer.path.front() != '/') {
        answer.path.insert(0, "/");
    }
    if (answer.path.rfind(kApiRoot, 0) == 0) {
        answer.path.erase(0, kApiRoot.size());
    }
    if (const auto method = request.find("method"); method != request.end()) {
        if (!method->is_string()) {
            return std::string("method must be text");
        }
        answer.method = method->get<std::string>();
        std::transform(answer.method.begin(), answer.method.end(), answer.method.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    }
    if (const auto status = request.find("status"); status != request.end() && !status->is_null()) {
        if (!status->is_number_integer() || status->get<int>() < 100 || status->get<int>() > 599) {
            return std::string("status must be an HTTP status between 100 and 599");
        }
        answer.status = status->get<unsigned>();
    }
    if (const auto body = request.find("body"); body != request.end()) {
        answer.body = body->dump();
    }
    // Read after "body", so raw_body wins when both are given. It is sent without JSON quoting,
    // which lets a test deliver a malformed reply.
    if (const auto raw = request.find("raw_body"); raw != request.end()) {
        if (!raw->is_string()) {
            return std::string("raw_body must be text");
        }
        answer.body = raw->get<std::string>();
        answer.content_type = "text/plain; charset=utf-8";
    }
    if (const auto delay = request.find("delay_ms"); delay != request.end()) {
        if (!delay->is_number_integer() || delay->get<std::int64_t>() < 0 || delay->get<std::int64_t>() > 600000) {
            return std::string("delay_ms must be a whole number of milliseconds up to 600000");
        }
        answer.delay_ms = delay->get<unsigned>();
    }
    if (const auto reset = request.find("reset"); reset != request.end()) {
        if (!reset->is_boolean()) {
            return std::string("reset must be true or false");
        }
        answer.reset_connection = reset->get<bool>();
    }
    for (const auto &[name, flag] : {std::pair{"process", &answer.process}, std::pair{"cycle", &answer.cycle}}) {
        if (const auto value = request.find(name); value != request.end()) {
            if (!value->is_boolean()) {
                return std::string(name) + " must be true or false";
            }
            *flag = value->get<bool>();
        }
    }
    if (const auto count = request.find("count"); count != request.end()) {
        if (!count->is_number_integer() || count->get<std::int64_t>() < 1 || count->get<std::int64_t>() > 100000) {
            return std::string("count must be a whole number from 1");
        }
        answer.count = count->get<int>();
    }
    // `process` alone answers normally: a pass-through step in a cycle.
    if (!answer.status && !answer.reset_connection && answer.delay_ms == 0 && !answer.process) {
        return std::string("give a status, a delay_ms, reset or process");
    }
    return answer;
}

std::optional<ScriptedAnswer> FaultScript::take(const std::string &method, const std::string &path) {
    // The queue is searched from the front, so the oldest match wins; answers for other requests
    // keep their places.
    const auto found = std::find_if(answers_.begin(), answers_.end(), [&](const ScriptedAnswer &a) {
        return a.path == path && (a.method.empty() || a.method == method);
    });
    if (found == answers_.end()) {
        return std::nullopt;
    }
    // Copied first, because erasing destroys the queued one. A cycling answer ignores its count: A
    // then B becomes B then A. Otherwise a count of 3 serves three requests and the third removes
    // it.
    ScriptedAnswer answer = *found;
    if (answer.cycle) {
        answers_.erase(found);
        answers_.push_back(answer);
    } else if (--found->count <= 0) {
        answers_.erase(found);
    }
    return answer;
}

void FaultScript::record_arrival(const std::string &transaction_id) {
    // The size before the append is the index the new id will have, 0 for the first. Entries are
    // never removed singly, so stored indexes stay right until clear() empties both containers.
    const auto [found, added] = arrival_index_.try_emplace(transaction_id, arrivals_.size());
    if (added) {
        arrivals_.emplace_back(transaction_id, 1);
    } else {
        arrivals_[found->second].second += 1;
    }
}

}  // namespace tarvik::backoffice
