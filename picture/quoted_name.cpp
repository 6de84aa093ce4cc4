#include "picture/quoted_name.h"

namespace pondrel {

namespace {

// The escape $'...' gives a control character, as GNU ls writes it.
std::string Escaped(unsigned char c) {
  switch (c) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\v':
      return "\\v";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    default: {
      const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)),
                            static_cast<char>('0' + ((c >> 3) & 7)),
                            static_cast<char>('0' + (c & 7))};
      return std::string(octal, sizeof octal);
    }
  }
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

std::string QuotedName(std::string_view name) {
  bool control = false;
  for (const char c : name) control = control || IsControl(static_cast<unsigned char>(c));
  // Built by appending: g++ 12 warns falsely (-Wrestrict) on "'" + string.
  if (!control) return std::string("'").append(name).append("'");
  // Inside '...' everything stands for itself but the quote, written '\'';
  // a control character closes the quotes for a $'\n' of its own.
  std::string quoted = "'";
  bool ends_in_control = false;
  for (const char c : name) {
    ends_in_control = IsControl(static_cast<unsigned char>(c));
    if (c == '\'') {
      quoted += "'\\''";
    } else if (ends_in_control) {
      quoted += "'$'" + Escaped(static_cast<unsigned char>(c)) + "''";
    } else {
      quoted += c;
    }
  }
  // After a last control character the $'...' ends the name: no empty '' after it.
  if (ends_in_control) {
    quoted.pop_back();
  } else {
    quoted += "'";
  }
  return quoted;
}

}  // namespace pondrel
