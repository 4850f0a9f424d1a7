#pragma once
// Pairing codes as QR codes: for the terminal (UTF-8 half blocks) and as PNG.

#include <glib.h>

#include <string>

namespace tarvik::backoffice {

// `text` as a QR code drawn with UTF-8 half blocks, light modules as blocks,
// for a dark terminal; with a quiet zone. Empty when it cannot be encoded.
std::string qr_terminal_text(const std::string &text);

// Writes `text` as a black-on-white QR code PNG.
bool write_qr_png(const std::string &text, const std::string &path, GError **error);

// The same PNG's bytes; empty when it cannot be made.
std::string qr_png(const std::string &text);

}  // namespace tarvik::backoffice
