// The console's output: a text converted to the console form (ToOem: І/і as Latin I/i, CR LF as a
// line break, the console's code set) and written at once, flushed, so the lines of the program,
// its progress and its dialogs reach a terminal or a pipe in the order they were made. Standard
// output carries a command's own lines; standard error what a window would have shown instead.
#pragma once

#include <string_view>

namespace korvex {

// The text and a line break on standard output; an empty text writes an empty line.
void WriteConsoleLine(std::string_view text);
// The text alone on standard output, without a line break.
void WriteConsoleText(std::string_view text);
// The text and a line break on standard error.
void WriteConsoleErrorLine(std::string_view text);

}  // namespace korvex
