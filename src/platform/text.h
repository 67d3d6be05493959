// Text helpers. The program works in UTF-8 inside; Windows-1251 is the code page of the files the
// installer shares with its Windows counterpart (INI parameters, XML descriptions, log entries) and
// is converted at those edges only. Case-insensitive comparisons fold ASCII and the Cyrillic
// letters of Windows-1251, as the Windows "ANSI" routines do.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

// Windows-1251 bytes to UTF-8. Every byte maps to a character.
std::string Cp1251ToUtf8(std::string_view bytes);
// UTF-8 to Windows-1251 bytes; characters without a Windows-1251 form become "?".
std::string Utf8ToCp1251(std::string_view text);
// Converts `bytes` in the named encoding (an iconv name such as "windows-1251") to UTF-8.
// Throws Error with a clear message for an unknown encoding or bytes that are not in it.
std::string ConvertToUtf8(std::string_view bytes, const std::string& encoding);
bool IsValidUtf8(std::string_view bytes);
// The code points of UTF-8 text; a byte that starts no well-formed sequence (overlong, surrogate,
// beyond U+10FFFF, cut short) stands for itself, so that any bytes can be read.
std::u32string CodePoints(std::string_view text);
// The UTF-8 form of one code point.
std::string Utf8Char(char32_t code);
// The text without a leading UTF-8 byte-order mark.
std::string_view WithoutUtf8Bom(std::string_view text);
// Script items and similar texts: UTF-8 (a byte-order mark dropped) when the bytes are valid UTF-8,
// otherwise Windows-1251.
std::string DecodeUtf8OrCp1251(std::string_view bytes);
// The same, taking over the bytes: valid UTF-8 (the common case) is moved, not copied, and the
// bytes of Windows-1251 are given back once converted; `bytes` holds no storage afterwards.
std::string DecodeUtf8OrCp1251(std::string&& bytes);

// The console form of a text: Ukrainian І/і become Latin I/i, CR LF becomes LF, and the result is
// converted to the console's code set (nl_langinfo(CODESET)); in the C locale the console gets
// UTF-8.
std::string ToOem(std::string_view text);
// The same for a named code set (an iconv name such as "CP866"); UTF-8 and the C locale's
// "ANSI_X3.4-1968" leave the text in UTF-8. Characters the code set lacks are transliterated or
// become "?".
std::string ToOem(std::string_view text, const std::string& codeset);

// For each name in order, replaces every occurrence (case-sensitive) by the value of the same
// index; a later name is also found inside values put in before it. The lists must be of equal
// length.
std::string ReplacePlaceholders(std::string text, const std::vector<std::string>& names,
                                const std::vector<std::string>& values);
std::string RepeatText(std::string_view text, int count);
// First character upper case, the rest lower case.
std::string Capitalize(std::string_view text);
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
// Upper-cases the Latin letters only.
std::string UpperAscii(std::string_view text);
// Removes characters up to and including the blank (control characters too) at both ends.
std::string Trim(std::string_view text);
// Comparison without regard to letter case (ASCII and Cyrillic). CompareText answers -1, 0 or 1 and
// orders by the upper-case forms, as the Windows routines do ("_" sorts after letters).
bool SameText(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);
bool StartsWithText(std::string_view text, std::string_view prefix);
// The parts between separators, empty ones included ("a,,b" has three); an empty text has none.
std::vector<std::string> Split(std::string_view text, char separator);
std::string Join(const std::vector<std::string>& parts, std::string_view separator);
// Whole-text decimal integer (blanks around it and one sign allowed); throws ConversionError
// "'text' не є правильним цілим числом" otherwise.
long long ParseInteger(std::string_view text);
// ParseInteger for a 32-bit whole number: ConversionError also for a value beyond its range.
int32_t ParseInt32(std::string_view text);
// The low `bytes` bytes of `value`, least significant first; LoadLittleEndian reads them back.
std::string LittleEndian(uint64_t value, int bytes);
uint64_t LoadLittleEndian(std::string_view bytes);

}  // namespace korvex
