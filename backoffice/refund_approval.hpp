#pragma once
// Proof that a refund the cashier may not give was approved: the back office
// answers an approving PIN with a token bound to the approver, the terminal,
// the refund's transaction id and the sale it pays back, signed with a
// secret only the back office holds (HMAC-SHA-256). The refund carries the
// token; when it arrives the token is checked against the refund itself.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvik::backoffice {

// The ability a refund needs; staff without it ask someone who has it.
constexpr const char *kRefundAbility = "pos:refunds";
// The name of the secret approvals are signed with (Store::server_secret).
constexpr const char *kApprovalSecret = "refund_approval";

// How long an approval is good for after it was given, by the refund's time.
constexpr std::int64_t kApprovalSeconds = 10 * 60;
// A terminal's clock may run this far behind the back office's.
constexpr std::int64_t kApprovalClockSlack = 5 * 60;

struct ApprovalSubject {
    std::int64_t approver = 0;
    std::int64_t terminal = 0;
    std::string_view refund;     // the refund's transaction id
    std::string_view refund_of;  // the sale it pays back
};

// "<issued at>.<MAC in hex>".
std::string approval_token(std::string_view secret, const ApprovalSubject &subject, std::int64_t issued_at);

enum class ApprovalCheck { valid, missing, forged, expired };

struct ApprovalResult {
    ApprovalCheck check = ApprovalCheck::missing;
    std::string mark;  // the token's MAC when it is well formed
};

// Checks `token` for `subject` and a refund made at `refund_at`.
ApprovalResult check_approval(std::string_view secret, std::string_view token, const ApprovalSubject &subject,
                              std::int64_t refund_at);

const char *approval_check_name(ApprovalCheck check);

}  // namespace tarvik::backoffice
