/*
 * Converts between configuration strings and their parsed form. ParseConfig runs a Cursor over the
 * text: ParseHeader reads the routing header, then a loop reads elements until the text ends or
 * another header begins. The Cursor's position is the shared state, and it becomes errorAt,
 * headerLength and end in the result. ConfigHeader, RequestElement and ValueText write the same
 * syntax in the other direction, and Narrow and Widen convert between string types.
 */
#include "fakes/FakeDxeConfigString.h"

#include <cstring>

namespace fakes {

namespace {

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Writes exactly the given number of digits, high nibble first, and drops higher bits. Value 1c
// with 4 digits gives 001c.
void PutHex(std::u16string &out, uint32_t value, int digits) {
  static const char16_t *Digits = u"0123456789abcdef";
  for (int i = digits - 1; i >= 0; i--) out.push_back(Digits[(value >> (4 * i)) & 0xF]);
}

// Reading position in a text it only refers to, so the string must outlive the Cursor. The
// position never passes the end of the text, which keeps the compare calls within range.
class Cursor {
 public:
  explicit Cursor(const std::u16string &text) : text_(text) {}
  size_t pos = 0;
  // Moves on only after a full match, so a failed Take leaves pos at the text that did not fit.
  bool Take(const char16_t *literal) {
    size_t n = std::char_traits<char16_t>::length(literal);
    if (text_.compare(pos, n, literal) != 0) return false;
    pos += n;
    return true;
  }
  bool AtEnd() const { return pos >= text_.size(); }
  bool At(const char16_t *literal) const {
    return text_.compare(pos, std::char_traits<char16_t>::length(literal), literal) == 0;
  }
  // Hex digits up to the next '&' or the end.
  std::u16string HexRun() {
    size_t start = pos;
    while (pos < text_.size() && text_[pos] != u'&') pos++;
    return text_.substr(start, pos - start);
  }

 private:
  const std::u16string &text_;
};

// Reads two digits per byte in text order. Empty input succeeds with no bytes, which lets a header
// carry an empty PATH.
bool HexBytes(const std::u16string &hex, std::vector<uint8_t> &out) {
  if (hex.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back((uint8_t)(hi << 4 | lo));
  }
  return true;
}

bool HexNumber(const std::u16string &hex, uint32_t &out) {
  // Eight digits are the most that fit in 32 bits, so the shifts below lose nothing.
  if (hex.empty() || hex.size() > 8) return false;
  out = 0;
  for (char16_t c : hex) {
    int d = HexDigit(c);
    if (d < 0) return false;
    out = out << 4 | (uint32_t)d;
  }
  return true;
}

// VALUE: up to width bytes as one number, most significant digit first.
bool HexValue(const std::u16string &hex, uint32_t width, std::vector<uint8_t> &out) {
  // The limit is computed in 64 bits, since twice a large width would overflow 32 bits.
  if (hex.empty() || hex.size() > 2ull * width) return false;
  out.assign(width, 0);
  for (size_t i = 0; i < hex.size(); i++) {
    // Walks from the last digit, which is the low nibble of byte 0. With width 2, abc gives the
    // bytes bc 0a: missing leading digits count as zero.
    int d = HexDigit(hex[hex.size() - 1 - i]);
    if (d < 0) return false;
    out[i / 2] |= (uint8_t)(d << (4 * (i % 2)));
  }
  return true;
}

bool ParseHeader(Cursor &c, const std::u16string &text, ParsedConfig &out) {
  (void)text;
  std::vector<uint8_t> bytes;
  if (!c.Take(u"GUID=") || !HexBytes(c.HexRun(), bytes) || bytes.size() != sizeof(EFI_GUID)) {
    return false;
  }
  memcpy(&out.guid, bytes.data(), sizeof(EFI_GUID));
  // A bad NAME or PATH puts the position back to its ampersand, so errorAt names the start of the
  // faulty field.
  size_t at = c.pos;
  if (!c.Take(u"&NAME=")) return false;
  std::u16string name = c.HexRun();
  // A name character takes four digits; an empty name is accepted.
  if (name.size() % 4 != 0) {
    c.pos = at;
    return false;
  }
  for (size_t i = 0; i < name.size(); i += 4) {
    uint32_t ch;
    if (!HexNumber(name.substr(i, 4), ch)) {
      c.pos = at;
      return false;
    }
    out.name.push_back((char16_t)ch);
  }
  at = c.pos;
  if (!c.Take(u"&PATH=") || !HexBytes(c.HexRun(), out.path)) {
    c.pos = at;
    return false;
  }
  return true;
}

}  // namespace

ParsedConfig ParseConfig(const std::u16string &text, bool expectValues) {
  ParsedConfig out;
  Cursor c(text);
  if (!ParseHeader(c, text, out)) {
    out.errorAt = c.pos;
    return out;
  }
  out.headerLength = c.pos;
  while (!c.AtEnd() && !c.At(u"&GUID=")) {
    ConfigElement element{c.pos, 0, 0, std::nullopt};
    // The && chain stops at the first part that does not fit. A zero width is refused too.
    bool good = c.Take(u"&OFFSET=") && HexNumber(c.HexRun(), element.offset) &&
                c.Take(u"&WIDTH=") && HexNumber(c.HexRun(), element.width) && element.width != 0;
    // In a request no VALUE is consumed, so one that is present fails as the next element and
    // errorAt points at its &VALUE=.
    if (good && expectValues) {
      std::vector<uint8_t> value;
      good = c.Take(u"&VALUE=") && HexValue(c.HexRun(), element.width, value);
      element.value = value;
    }
    if (!good) {
      out.errorAt = element.at;
      return out;
    }
    out.elements.push_back(element);
  }
  out.end = c.pos;
  out.ok = true;
  return out;
}

std::u16string ConfigHeader(const EFI_GUID &guid, const std::u16string &name,
                            const std::vector<uint8_t> &path) {
  std::u16string out = u"GUID=";
  const uint8_t *g = reinterpret_cast<const uint8_t *>(&guid);
  for (size_t i = 0; i < sizeof guid; i++) PutHex(out, g[i], 2);
  out += u"&NAME=";
  for (char16_t ch : name) PutHex(out, ch, 4);
  out += u"&PATH=";
  for (uint8_t b : path) PutHex(out, b, 2);
  return out;
}

std::u16string RequestElement(uint32_t offset, uint32_t width) {
  std::u16string out = u"&OFFSET=";
  // Four digits are the normal form; a number above FFFF takes eight so that nothing is cut off.
  PutHex(out, offset, offset > 0xFFFF ? 8 : 4);
  out += u"&WIDTH=";
  PutHex(out, width, width > 0xFFFF ? 8 : 4);
  return out;
}

std::u16string ValueText(const uint8_t *bytes, size_t width) {
  std::u16string out;
  // Goes from the last byte to the first, the reverse of HexValue: bytes 34 12 become 1234.
  for (size_t i = width; i > 0; i--) PutHex(out, bytes[i - 1], 2);
  return out;
}

std::string Narrow(const std::u16string &text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? (char)c : '?');
  return out;
}

std::u16string Widen(const std::string &text) {
  std::u16string out;
  // The step through unsigned char stops sign extension: byte E9 becomes 00E9, not FFE9.
  for (char c : text) out.push_back((char16_t)(unsigned char)c);
  return out;
}

}  // namespace fakes
