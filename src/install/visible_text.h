// Text as the user is shown it: control bytes, and bytes that are no UTF-8,
// written as visible escapes.
#ifndef KORVELIN_VISIBLE_TEXT_H
#define KORVELIN_VISIBLE_TEXT_H

#include <cstddef>
#include <string>

// Whether byte c is a control byte: below 0x20, or 0x7f.
bool is_control(unsigned char c);

// How a control byte is shown: \n, \t and \r, else \x and two hex digits.
std::string control_escape(unsigned char c);

// A control byte's name in words ("a line feed"), or "" for one without a
// common name.
std::string control_name(unsigned char c);

// The length of the UTF-8 character that starts at byte at of text, or 0
// where no valid one starts there: a continuation byte, a sequence cut
// short, an overlong form, a surrogate or a code point past U+10FFFF.
size_t utf8_length(const std::string &text, size_t at);

// Text with every control byte, and every byte that is part of no valid
// UTF-8 character, shown as its escape (\x and two hex digits for the
// latter). Every other byte, a backslash too, stays as it is, so the text
// escaped again stays the same.
std::string visible_text(const std::string &text);

// The same, but line feeds stay: they break a message into its lines.
std::string visible_lines(const std::string &text);

#endif
