/*
 * Passes the three public writers through Write, which puts converted text and line break in one
 * buffer before writing it.
 */
#include "shared/console_output.h"

#include <cstdio>
#include <string>

#include "platform/text.h"

namespace korvex {

namespace {

void Write(std::FILE* stream, std::string_view text, bool line_break) {
  std::string bytes = ToOem(text);
  if (line_break)
    bytes += '\n';
  // The explicit length lets a zero byte inside the text through.
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

}  // namespace

void WriteConsoleLine(std::string_view text) {
  Write(stdout, text, true);
}

void WriteConsoleText(std::string_view text) {
  Write(stdout, text, false);
}

void WriteConsoleErrorLine(std::string_view text) {
  Write(stderr, text, true);
}

}  // namespace korvex
