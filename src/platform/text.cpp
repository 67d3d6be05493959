/*
 * Converts text between UTF-8, Windows-1251 and encodings known to iconv, and folds, trims, splits
 * and parses UTF-8 text. Character-wise work goes through DecodeNext, which reads one code point,
 * and AppendUtf8, which writes one. Windows-1251 uses a table built through Iconv on first use and
 * only read afterwards, while other encodings open a converter for each call. Comparisons without
 * regard to case run from UpperCase through MapCase to UpperCode and then compare bytes.
 */
#include "platform/text.h"

#include <iconv.h>
#include <langinfo.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "platform/errors.h"

namespace korvex {
namespace {

// Lies above U+10FFFF, so it cannot be mistaken for a decoded character.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the character at `pos` and moves past it; an ill-formed sequence (overlong, surrogate,
// beyond U+10FFFF, cut short) answers kInvalid and moves past one byte only.
char32_t DecodeNext(std::string_view text, size_t& pos) {
  unsigned char lead = static_cast<unsigned char>(text[pos]);
  // 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only start overlong forms, and 0xF5
  // upwards would pass U+10FFFF. The caller must ensure pos < text.size(), because the lead byte
  // is read unchecked.
  size_t length = lead < 0x80   ? 1
                  : lead < 0xC2 ? 0
                  : lead < 0xE0 ? 2
                  : lead < 0xF0 ? 3
                  : lead < 0xF5 ? 4
                                : 0;
  if (length == 0 || pos + length > text.size()) {
    ++pos;
    return kInvalid;
  }
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
  // For D0 86, 0xD0 & 0x1F is 0x10, and the next byte makes it 0x406, "І".
  char32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    unsigned char next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return kInvalid;
    }
    code = (code << 6) | (next & 0x3F);
  }
  // Indexed by sequence length: a smaller code was written overlong. E0 80 80 gives 0, below
  // 0x800, and is refused.
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    ++pos;
    return kInvalid;
  }
  pos += length;
  return code;
}

// Writes the code as given, without a range check, so MapCase sorts out kInvalid before calling
// it.
void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Owns one iconv descriptor from constructor to destructor. Copying is deleted because two owners
// would close the same descriptor.
class Iconv {
 public:
  Iconv(const std::string& to, const std::string& from)
      : handle_(iconv_open(to.c_str(), from.c_str())), from_(from) {
    // iconv_open reports failure as -1, not null. Throwing here also means the destructor does not
    // run, so iconv_close never gets that value.
    if (handle_ == reinterpret_cast<iconv_t>(-1)) {
      throw Error("Неможливо перетворити текст з кодування \"" + from + "\" у \"" + to + "\".");
    }
  }
  ~Iconv() { iconv_close(handle_); }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  // With `replace`, an input character the conversion refuses becomes "?" (the input must then be
  // UTF-8, so the character's length is known); without it such input is an Error.
  std::string Convert(std::string_view input, bool replace) {
    std::string out;
    char* in = const_cast<char*>(input.data());
    size_t in_left = input.size();
    while (in_left > 0) {
      // E2BIG only means the output buffer filled up; Step has already advanced `in` and
      // `in_left`, so the next round goes on from there.
      if (Step(&in, &in_left, out) || errno == E2BIG)
        continue;
      if (!replace) {
        throw Error("Текст містить байти, яких немає в кодуванні \"" + from_ + "\".");
      }
      // iconv leaves `in` at the start of the refused character. DecodeNext finds its end, so a
      // three-byte character at offset 5 resumes at 8 and yields one "?", not three.
      size_t pos = static_cast<size_t>(in - input.data());
      DecodeNext(input, pos);
      out += '?';
      in = const_cast<char*>(input.data()) + pos;
      in_left = input.size() - pos;
    }
    // Null input makes iconv write out what it still holds, such as the return to the initial
    // shift state; it repeats only while the buffer is too small.
    while (!Step(nullptr, nullptr, out) && errno == E2BIG) {
    }
    return out;
  }

 private:
  // One call of iconv into a buffer; null input flushes the shift state.
  bool Step(char** in, size_t* in_left, std::string& out) {
    std::array<char, 4096> buffer;
    char* put = buffer.data();
    size_t put_left = buffer.size();
    size_t done = iconv(handle_, in, in_left, &put, &put_left);
    // Appended even after a failure, since iconv may have converted part of the input before it
    // stopped.
    out.append(buffer.data(), put);
    // Success is a count of irreversible conversions, which may be above zero, so only -1 is a
    // failure.
    return done != static_cast<size_t>(-1);
  }

  iconv_t handle_;
  // Kept for the message of an Error thrown by Convert.
  std::string from_;
};

// Windows-1251 as iconv knows it, byte by byte; 0x98, which it leaves undefined, maps to U+0098 the
// way Windows does, so every byte survives a round trip.
struct Cp1251Table {
  // Indexed by the byte as unsigned char.
  std::array<std::string, 256> to_utf8;
  std::unordered_map<char32_t, char> from_code;

  // Converts each byte alone, so one undefined byte fails without affecting the others. Byte 0xC0
  // becomes "А", and from_code[0x410] is set to 0xC0.
  Cp1251Table() {
    Iconv iconv_1251("UTF-8", "WINDOWS-1251");
    for (int byte = 0; byte < 256; ++byte) {
      std::string utf8;
      try {
        utf8 = iconv_1251.Convert(std::string(1, static_cast<char>(byte)), false);
      } catch (const Error&) {
        AppendUtf8(utf8, static_cast<char32_t>(byte));
      }
      // The code must be decoded before utf8 is moved into the table below.
      size_t pos = 0;
      from_code[DecodeNext(utf8, pos)] = static_cast<char>(byte);
      to_utf8[byte] = std::move(utf8);
    }
  }
};

// Built by the first caller; initialization of a local static is thread-safe. If the constructor
// throws, the next call tries again.
const Cp1251Table& Cp1251() {
  static const Cp1251Table table;
  return table;
}

// How many bytes from `pos` on are ASCII, tested eight at a time: scripts are mostly ASCII, and
// those bytes are the same in UTF-8 and Windows-1251.
size_t AsciiRun(std::string_view text, size_t pos) {
  const size_t start = pos;
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  for (uint64_t word; pos + sizeof(word) <= text.size(); pos += sizeof(word)) {
    // memcpy because the position may be unaligned for a 64-bit read.
    std::memcpy(&word, text.data() + pos, sizeof(word));
    if ((word & kHighBits) != 0)
      break;
  }
  // Finishes both a tail shorter than eight bytes and the word that stopped the loop above: with
  // the first non-ASCII byte at 13, that loop stops at 8 and this one reaches 13.
  while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80)
    ++pos;
  return pos - start;
}

// Covers a-z, а-я, the block ѐ-џ, whose capitals lie 80 lower (і U+0456 to І U+0406), and ґ. Other
// codes come back unchanged.
char32_t UpperCode(char32_t c) {
  if (c >= 'a' && c <= 'z')
    return c - 32;
  if (c >= 0x430 && c <= 0x44F)
    return c - 32;
  if (c >= 0x450 && c <= 0x45F)
    return c - 80;
  if (c == 0x491)
    return 0x490;
  return c;
}

// The exact inverse of UpperCode, range by range; a pair added to one must be added to the other.
char32_t LowerCode(char32_t c) {
  if (c >= 'A' && c <= 'Z')
    return c + 32;
  if (c >= 0x410 && c <= 0x42F)
    return c + 32;
  if (c >= 0x400 && c <= 0x40F)
    return c + 80;
  if (c == 0x490)
    return 0x491;
  return c;
}

// Maps each character (a byte that is no character stays as it is). The folded letters
// keep their UTF-8 length, so byte positions agree before and after.
std::string MapCase(std::string_view text, char32_t (*map)(char32_t)) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    size_t start = pos;
    char32_t code = DecodeNext(text, pos);
    if (code == kInvalid) {
      // DecodeNext moved one byte only, so this single byte is all there is to copy.
      out += text[start];
    } else {
      AppendUtf8(out, map(code));
    }
  }
  return out;
}

std::string ReplaceAll(std::string text, std::string_view name, std::string_view value) {
  // An empty name would be found at every position and the loop would not end.
  if (name.empty())
    return text;
  // The search resumes behind the inserted value, so a value containing the name is not replaced
  // again: "a" to "aa" turns "ba" into "baa".
  for (size_t at = text.find(name); at != std::string::npos;
       at = text.find(name, at + value.size())) {
    text.replace(at, name.size(), value);
  }
  return text;
}

}  // namespace

std::string Cp1251ToUtf8(std::string_view bytes) {
  const Cp1251Table& table = Cp1251();
  std::string out;
  // An estimate, as Cyrillic letters double in size; the string grows if it falls short.
  out.reserve(bytes.size() + bytes.size() / 2);
  for (size_t pos = 0; pos < bytes.size(); ++pos) {
    const size_t ascii = AsciiRun(bytes, pos);
    out.append(bytes.substr(pos, ascii));
    // `pos` now stands on a non-ASCII byte, which the table translates and the loop's ++pos
    // passes, or at the end.
    pos += ascii;
    if (pos < bytes.size())
      out += table.to_utf8[static_cast<unsigned char>(bytes[pos])];
  }
  return out;
}

std::string Utf8ToCp1251(std::string_view text) {
  const Cp1251Table& table = Cp1251();
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const size_t ascii = AsciiRun(text, pos);
    out.append(text.substr(pos, ascii));
    pos += ascii;
    if (pos == text.size())
      break;
    // DecodeNext advances `pos` itself. kInvalid is not a key of the table, so each malformed byte
    // also becomes "?".
    auto found = table.from_code.find(DecodeNext(text, pos));
    out += found == table.from_code.end() ? '?' : found->second;
  }
  return out;
}

std::string ConvertToUtf8(std::string_view bytes, const std::string& encoding) {
  return Iconv("UTF-8", encoding).Convert(bytes, false);
}

bool IsValidUtf8(std::string_view bytes) {
  for (size_t pos = 0; pos < bytes.size();) {
    pos += AsciiRun(bytes, pos);
    if (pos < bytes.size() && DecodeNext(bytes, pos) == kInvalid)
      return false;
  }
  return true;
}

std::string DecodeUtf8OrCp1251(std::string_view bytes) {
  // Windows-1251 text rarely forms valid UTF-8: in CF F0 ("Пр") the second byte is no continuation
  // byte. Bytes that do happen to be valid are read as UTF-8.
  if (!IsValidUtf8(bytes))
    return Cp1251ToUtf8(bytes);
  return std::string(WithoutUtf8Bom(bytes));
}

std::string DecodeUtf8OrCp1251(std::string&& bytes) {
  if (!IsValidUtf8(bytes)) {
    std::string text = Cp1251ToUtf8(bytes);
    // Taken over all the same: the caller's buffer would hold the item's bytes beside its text.
    std::string().swap(bytes);
    return text;
  }
  // The difference in size is the length of the byte-order mark, 3 or 0.
  bytes.erase(0, bytes.size() - WithoutUtf8Bom(bytes).size());
  return std::move(bytes);
}

std::string ToOem(std::string_view text) {
  // The answer follows the locale set with setlocale; until that is called, the program runs in
  // the C locale.
  return ToOem(text, nl_langinfo(CODESET));
}

std::string ToOem(std::string_view text, const std::string& codeset) {
  std::string console = ReplaceAll(std::string(text), "\r\n", "\n");
  // Done before the code set is tested, so a UTF-8 console gets the Latin letters too.
  console = ReplaceAll(std::move(console), "І", "I");
  console = ReplaceAll(std::move(console), "і", "i");
  if (codeset == "UTF-8" || codeset == "ANSI_X3.4-1968")
    return console;
  // TRANSLIT lets iconv approximate characters, and `true` turns those it still refuses into "?".
  return Iconv(codeset + "//TRANSLIT", "UTF-8").Convert(console, true);
}

std::string ReplacePlaceholders(std::string text, const std::vector<std::string>& names,
                                const std::vector<std::string>& values) {
  // The loop indexes `values` by positions in `names`. Order matters: with A to B and then B to c,
  // "A" ends as "c".
  Check(names.size() == values.size());
  for (size_t i = 0; i < names.size(); ++i)
    text = ReplaceAll(std::move(text), names[i], values[i]);
  return text;
}

// A zero or negative count gives an empty text.
std::string RepeatText(std::string_view text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += text;
  return out;
}

std::string Capitalize(std::string_view text) {
  if (text.empty())
    return {};
  size_t first_end = 0;
  // Decoded only to find where the first character ends, since it may take several bytes: "іВАН"
  // splits after two and becomes "Іван".
  DecodeNext(text, first_end);
  return MapCase(text.substr(0, first_end), UpperCode) + MapCase(text.substr(first_end), LowerCode);
}

std::string UpperCase(std::string_view text) {
  return MapCase(text, UpperCode);
}

std::string LowerCase(std::string_view text) {
  return MapCase(text, LowerCode);
}

// Working bytewise is enough, as the bytes of multi-byte UTF-8 characters are all 0x80 or above.
std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 32);
  }
  return out;
}

std::string Trim(std::string_view text) {
  // Without the cast, a signed char would make Cyrillic bytes negative and trim them as blanks.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && blank(text.back()))
    text.remove_suffix(1);
  return std::string(text);
}

bool SameText(std::string_view a, std::string_view b) {
  // Folding keeps byte lengths, so texts of different size cannot match and are not folded.
  return a.size() == b.size() && UpperCase(a) == UpperCase(b);
}

int CompareText(std::string_view a, std::string_view b) {
  // Byte order of UTF-8 is code point order, so "І" (U+0406) sorts before "А" (U+0410).
  int order = UpperCase(a).compare(UpperCase(b));
  return (order > 0) - (order < 0);
}

bool StartsWithText(std::string_view text, std::string_view prefix) {
  return prefix.size() <= text.size() && SameText(text.substr(0, prefix.size()), prefix);
}

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  if (text.empty())
    return parts;
  // `text` shrinks past each separator: "a,,b" gives "a", then "" from ",b", and "b" is added
  // after the loop. A trailing separator thus leaves an empty last part.
  for (size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator)) {
    parts.emplace_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  parts.emplace_back(text);
  return parts;
}

std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0)
      out += separator;
    out += parts[i];
  }
  return out;
}

long long ParseInteger(std::string_view text) {
  std::string trimmed = Trim(text);
  // A view into `trimmed`, which must therefore stay alive until parsing is done.
  std::string_view digits = trimmed;
  // from_chars takes "-" but not "+"; a "+" may lead only a plain number.
  if (digits.starts_with('+') && !digits.substr(1).starts_with('-'))
    digits.remove_prefix(1);
  long long value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first non-digit, so "12x" ends one short and is refused; overflow
  // arrives as an error code.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
    throw ConversionError("'" + std::string(text) + "' не є правильним цілим числом");
  return value;
}

int32_t ParseInt32(std::string_view text) {
  long long value = ParseInteger(text);
  if (value < INT32_MIN || value > INT32_MAX)
    throw ConversionError("'" + std::string(text) + "' не є правильним цілим числом");
  return static_cast<int32_t>(value);
}

std::u32string CodePoints(std::string_view text) {
  std::u32string points;
  points.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    char32_t code = DecodeNext(text, pos);
    // A stray byte becomes its own value, 0x80 to 0xFF, so kInvalid never reaches the caller.
    points.push_back(code == kInvalid ? static_cast<unsigned char>(text[start]) : code);
  }
  return points;
}

std::string Utf8Char(char32_t code) {
  std::string out;
  AppendUtf8(out, code);
  return out;
}

// The result points into the caller's buffer. At most one mark is removed.
std::string_view WithoutUtf8Bom(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.starts_with(kBom))
    text.remove_prefix(kBom.size());
  return text;
}

// `bytes` may be at most 8, as a shift by 64 is undefined. LittleEndian(0x1234, 4) gives 34 12 00
// 00.
std::string LittleEndian(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i)
    out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

uint64_t LoadLittleEndian(std::string_view bytes) {
  uint64_t value = 0;
  // The cast through unsigned char prevents sign extension from setting the higher bits. At most 8
  // bytes fit; an empty text gives 0.
  for (size_t i = 0; i < bytes.size(); ++i)
    value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return value;
}

}  // namespace korvex
