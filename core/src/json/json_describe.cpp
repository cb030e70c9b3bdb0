// Texts that describe a value found where another kind was expected, for the reader's
// "invalid type" and "invalid value" messages.
#include "json/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace quarnelith {

void append_found_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : s) {
    const auto b = static_cast<uint8_t>(ch);
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (b < 0x20 || b == 0x7F) {
          out += "\\u{";
          if (b >= 0x10) out += kHex[b >> 4];
          out += kHex[b & 0xF];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string format_double_shortest(double d) {
  std::string out;
  if (std::signbit(d)) out += '-';
  d = std::fabs(d);
  if (d == 0) return out + "0.0";
  if (!std::isfinite(d)) return out + (std::isnan(d) ? "NaN" : "inf");
  // Shortest round-trip digits and their exponent, read from the scientific form
  // ("d.ddde+XX"), then laid out: plain decimal for 1e-5 <= d < 1e16, else with an exponent.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const char* e = std::find(buf, res.ptr, 'e');
  std::string digits;
  for (const char* p = buf; p < e; ++p) {
    if (*p != '.') digits += *p;
  }
  int exp10 = 0;
  std::from_chars(e[1] == '+' ? e + 2 : e + 1, res.ptr, exp10);
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // 10^(kk-1) <= d < 10^kk
  const int k = kk - length;
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<size_t>(kk));
    out += '.';
    out.append(digits, static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace quarnelith
