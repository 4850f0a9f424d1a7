#pragma once
// The page's Content-Security-Policy, sent with the markup by the shell's
// scheme handler and by the back office's page route alike:
//
//   default-src 'none'            nothing that is not named below
//   script-src 'self'             the page's own modules; no inline script and
//                                 no eval (the binding framework's CSP build
//                                 reads the markup's expressions itself)
//     'wasm-unsafe-eval'          the barcode detector's WebAssembly reader
//   style-src 'self'              the stylesheet
//     'unsafe-hashes' 'sha256-…'  the markup's own style attributes, each by
//                                 its hash (style="display: none" before the
//                                 framework takes over); no other inline style
//   font-src 'self'               the web fonts, which come with the page
//   img-src 'self'                no image comes from anywhere else
//   connect-src 'self' <API>      the page's own files (the reader's
//                                 WebAssembly) and the back office's origin
//   object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'
//
// The camera needs nothing: its stream reaches the video element as an
// object, not through a URL.

#include <string>
#include <string_view>
#include <vector>

namespace tarvik {

// The origin ("scheme://host[:port]") of an absolute http(s) address; ""
// for a relative one or anything else.
std::string origin_of(std::string_view url);

// The Base64 SHA-256 hash source ('sha256-…') of each distinct style
// attribute value in markup, in order of appearance.
std::vector<std::string> style_attribute_hashes(std::string_view markup);

// The policy for markup, letting the page connect to its own origin and to
// connect_origins (the back office; test builds add what they redirect to).
std::string page_content_security_policy(std::string_view markup, const std::vector<std::string> &connect_origins);

}  // namespace tarvik
