/*
 * Compile-time constants, inline so that every source file including them shares one definition.
 */
#pragma once
// The HTTP status codes the back office answers with, by name.

namespace tarvik::backoffice::http {

inline constexpr unsigned kOk = 200;
inline constexpr unsigned kCreated = 201;
inline constexpr unsigned kAccepted = 202;
// The listener answers this one with an empty buffer and no Content-Type, whatever body the reply
// holds.
inline constexpr unsigned kNoContent = 204;
inline constexpr unsigned kPermanentRedirect = 308;
inline constexpr unsigned kBadRequest = 400;
inline constexpr unsigned kUnauthorized = 401;
inline constexpr unsigned kForbidden = 403;
inline constexpr unsigned kNotFound = 404;
inline constexpr unsigned kMethodNotAllowed = 405;
inline constexpr unsigned kConflict = 409;
inline constexpr unsigned kLengthRequired = 411;
inline constexpr unsigned kContentTooLarge = 413;
// JSON that parses but is not an object gets this; unparsable text gets 400.
inline constexpr unsigned kUnprocessableContent = 422;
inline constexpr unsigned kInternalServerError = 500;
inline constexpr unsigned kServiceUnavailable = 503;

}  // namespace tarvik::backoffice::http
