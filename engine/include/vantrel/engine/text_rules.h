#pragma once
// Character classes with Python's str semantics that layers above the engine
// apply to text as well: one definition each, so a message quotes a
// character exactly when the engine's own string methods would call it
// unprintable. White space and name bytes are the template language's and
// live in lexical.h; the UTF-8 form itself in utf8.h.

namespace vantrel::engine::text_rules {

// str.isprintable for one code point: everything but the "other" and
// separator categories (Cc, Cf, Cs, Co, Cn, Zl, Zp, Zs), the plain space
// excepted.
bool is_printable(char32_t cp);

// Whether `cp` is a combining mark (categories Mn, Mc, Me): shown bare, it
// would attach to the character before it.
bool is_mark(char32_t cp);

}  // namespace vantrel::engine::text_rules
