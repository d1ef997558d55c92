// The PC character set: how a screen byte looks, and which byte a typed character is.
#pragma once

namespace kronlog {

// The glyph of every byte, control bytes included (0x01 is a smiling face, 0x1B an arrow).
extern const char32_t cp437_unicode[256];

// A plain ASCII stand-in for terminals without UTF-8: printable ASCII as itself, other bytes '?'.
char cp437_ascii(unsigned char byte);

// The byte for a typed character: ASCII as itself, others by their glyph; -1 if it has none.
int cp437_from_unicode(char32_t c);

}  // namespace kronlog
