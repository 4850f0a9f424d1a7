// The shift post: a terminal's closed shift with its cash count. A shift id is
// recorded once; the same shift sent again is answered 409 `already_processed`
// like a sale, so the terminal's queue lets it go.
#include <cmath>

#include "routes/routes.hpp"
#include "sale_time.hpp"

namespace tarvik::backoffice {
namespace {

// Compared with std::string::size, so this limit and kMaxReason count UTF-8 bytes. It also bounds
// the receipt numbers, which are read by optional_text like the id.
constexpr size_t kMaxId = 128;
constexpr size_t kMaxReason = 255;
constexpr size_t kMaxMoves = 1000;
// In whole currency units. Times 100 it is 1e14, well inside a 64-bit integer, so the rounding to
// cents cannot overflow.
constexpr double kMaxAmount = 1e12;

// Indexing creates the field as null and push_back turns it into an array, so one field can gather
// several messages.
void add_error(Json &errors, const std::string &field, const std::string &text) { errors[field].push_back(text); }

// A required amount: absent, null, negative and too large values all add an error and give
// nullopt. Zero is accepted.
std::optional<std::int64_t> cents(const Json &body, const char *field, Json &errors) {
    const auto value = body.find(field);
    if (value == body.end() || !value->is_number() || !std::isfinite(value->get<double>()) ||
        value->get<double>() < 0 || value->get<double>() > kMaxAmount) {
        add_error(errors, field, "This amount must be a number from 0 to 1000000000000.");
        return std::nullopt;
    }
    // Rounds instead of truncating, because 19.99 * 100 is 1998.9999999999998 as a double and a
    // cast would lose a cent; llround gives 1999.
    return std::llround(value->get<double>() * 100);
}

// Nullopt has two meanings here: absent or null adds no error, a wrong value adds one. Callers
// tell them apart by looking at errors, not at the result.
std::optional<std::int64_t> optional_whole(const Json &body, const char *field, Json &errors) {
    const auto value = body.find(field);
    if (value == body.end() || value->is_null()) {
        return std::nullopt;
    }
    // A number written as 5.0 is parsed as floating point and refused. An unsigned value above the
    // signed 64-bit maximum turns negative in the conversion and is refused too.
    if (!value->is_number_integer() || value->get<std::int64_t>() < 0) {
        add_error(errors, field, "This must be a whole number of 0 or more.");
        return std::nullopt;
    }
    return value->get<std::int64_t>();
}

// Absent and null are accepted silently, as in optional_whole. An empty string passes as a value,
// which is why check_shift tests the id for emptiness itself.
std::optional<std::string> optional_text(const Json &body, const char *field, Json &errors) {
    const auto value = body.find(field);
    if (value == body.end() || value->is_null()) {
        return std::nullopt;
    }
    if (!value->is_string() || value->get_ref<const std::string &>().size() > kMaxId) {
        add_error(errors, field, "This must be text of up to 128 characters.");
        return std::nullopt;
    }
    return value->get<std::string>();
}

// A moment with its offset, in Unix seconds.
std::optional<std::int64_t> moment(const Json &body, const char *field, std::string &text, Json &errors) {
    const auto value = body.find(field);
    const auto micros =
        value != body.end() && value->is_string() ? parse_offset_time(value->get<std::string>()) : std::nullopt;
    if (!micros) {
        add_error(errors, field, "This must be an ISO 8601 time with its offset.");
        return std::nullopt;
    }
    // Keeps the terminal's own wording beside the number, since Unix seconds no longer show the
    // offset. On a failed parse the text is left untouched.
    text = value->get<std::string>();
    return *micros / 1000000;
}

// Fills the shift as far as the body allows and returns the messages by field name. The shift is
// fit to record only when the result is empty, because refused amounts are left as 0 and refused
// optional fields as unset.
Json check_shift(const Json &body, ShiftRecord &shift) {
    Json errors = Json::object();
    // An overlong or non-text id collects two messages, one from optional_text and one from the
    // check below; an absent id gets just the second.
    const auto id = optional_text(body, "id", errors);
    if (!id || id->empty()) {
        add_error(errors, "id", "The shift id is required.");
    } else {
        shift.id = *id;
    }
    if (const auto opened = moment(body, "opened_at", shift.opened_text, errors)) {
        shift.opened_at = *opened;
    }
    if (const auto closed = moment(body, "closed_at", shift.closed_text, errors)) {
        shift.closed_at = *closed;
    }
    // Compared only while there are no errors, as a time that failed to parse would leave its
    // default in the comparison. Equal times pass.
    if (errors.empty() && shift.closed_at < shift.opened_at) {
        add_error(errors, "closed_at", "A shift closes after it opened.");
    }
    shift.opened_by = optional_whole(body, "opened_by", errors);
    shift.closed_by = optional_whole(body, "closed_by", errors);
    shift.store_id = optional_whole(body, "store_id", errors);
    shift.float_cents = cents(body, "float", errors).value_or(0);
    shift.counted_cents = cents(body, "counted", errors).value_or(0);
    // Expected cash may be below zero (more paid out than taken).
    if (const auto expected = body.find("expected"); expected != body.end() && expected->is_number() &&
                                                     std::isfinite(expected->get<double>()) &&
                                                     std::fabs(expected->get<double>()) <= kMaxAmount) {
        shift.expected_cents = std::llround(expected->get<double>() * 100);
    } else {
        add_error(errors, "expected", "The expected cash must be a number.");
    }
    shift.first_sequence = optional_whole(body, "first_sequence", errors);
    shift.last_sequence = optional_whole(body, "last_sequence", errors);
    shift.first_receipt = optional_text(body, "first_receipt", errors);
    shift.last_receipt = optional_text(body, "last_receipt", errors);
    const auto moves = body.find("cash_moves");
    if (moves != body.end() && !moves->is_null()) {
        // Returns before the loop, so an oversized list is not walked entry by entry.
        if (!moves->is_array() || moves->size() > kMaxMoves) {
            add_error(errors, "cash_moves", "The cash moves must be a list of at most 1000.");
            return errors;
        }
        for (size_t i = 0; i < moves->size(); ++i) {
            const Json &move = (*moves)[i];
            // Messages point at the entry by its index from 0: a bad amount in the third move is
            // reported under "cash_moves.2.amount".
            const std::string prefix = "cash_moves." + std::to_string(i) + ".";
            if (!move.is_object()) {
                add_error(errors, "cash_moves." + std::to_string(i), "Each cash move must be an object.");
                continue;
            }
            CashMove entry;
            const auto type = text_field(move, "type");
            if (!type || (*type != "in" && *type != "out")) {
                add_error(errors, prefix + "type", "The type must be in or out.");
            } else {
                entry.type = *type;
            }
            // cents reports under the bare name "amount", so its message goes to a throwaway
            // object and is added again below with the indexed name.
            Json move_errors = Json::object();
            entry.amount_cents = cents(move, "amount", move_errors).value_or(0);
            if (!move_errors.empty()) {
                add_error(errors, prefix + "amount", "The amount must be a number from 0 to 1000000000000.");
            }
            entry.reason = text_field(move, "reason").value_or("");
            if (entry.reason.size() > kMaxReason) {
                add_error(errors, prefix + "reason", "The reason holds at most 255 characters.");
            }
            entry.at = text_field(move, "at").value_or("");
            // An entry with errors is appended as well; that is harmless because new_shift refuses
            // the whole shift when there is any error.
            shift.cash_moves.push_back(std::move(entry));
        }
    }
    return errors;
}

}  // namespace

// Expects request.json to be set. The order of answers matters: a known id first, then validation
// errors, then the recording.
Reply new_shift(Services &services, const Request &request) {
    const Json &body = *request.json;
    ShiftRecord shift;
    const Json errors = check_shift(body, shift);
    const Reply already = Reply::error(http::kConflict, "This shift was already recorded.",
                                       {{"already_processed", true}, {"id", shift.id}});
    // Asked before the errors are looked at, so a resend of a recorded shift gets 409 even if its
    // other fields no longer pass. With a 422-style refusal instead, the terminal's queue would
    // not learn that the shift is already here.
    if (!shift.id.empty() && services.store.has_shift(shift.id)) {
        return already;
    }
    if (!errors.empty()) {
        return Reply::invalid(errors);
    }
    // An unknown store does not block the shift: the reference is dropped and the rest is
    // recorded.
    if (shift.store_id && !services.store.has_store(*shift.store_id)) {
        shift.store_id.reset();
    }
    // The terminal is taken from the session, not from the body, so a shift is booked to the
    // terminal that is signed in.
    shift.terminal_id = request.session->terminal_id;
    // The body as received is kept whole, so fields that check_shift does not read are still on
    // record, including a store id dropped above.
    shift.payload = std::string(request.body);
    // A false result is answered as a duplicate too, so the earlier has_shift check is not the
    // last word on whether the id is new.
    if (!services.store.record_shift(shift, services.clock())) {
        return already;
    }
    return Reply::json(http::kCreated,
                       {{"success", true}, {"message", "Shift recorded."}, {"data", {{"id", shift.id}}}});
}

}  // namespace tarvik::backoffice
