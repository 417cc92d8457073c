// Text as xsisim prints a message: one line of a terminal, whatever the
// text holds.
#pragma once

#include <cstddef>
#include <string>

namespace cli {

// The UTF-8 text with its control characters written as escapes: "\n", "\r"
// and "\t" as those two characters, the other C0 controls, DEL and the C1
// controls as "\xNN" (their code), and so each byte that is not part of
// valid UTF-8 (a file name's, "\xFF"); the characters that reorder a line
// (bidirectional embeddings, overrides, isolates and marks) and the line and
// paragraph separators as "\uNNNN". A file name holding a newline then
// cannot split a log line, nor an escape sequence drive the terminal, nor a
// right-to-left override show a name other than it is.
// Everything else, backslashes included, stays as it is.
std::string Printable(const std::string& utf8);
// The same for a text of several lines (a page's drawing, a command's
// return value): its line breaks stay, everything else is escaped.
std::string PrintableLines(const std::string& utf8);
// Printable of the text's first `most` bytes (cut where a character ends),
// then how many bytes were left out: for an echo of what a client sent,
// which may be of any length.
std::string PrintableCut(const std::string& utf8, size_t most);

}  // namespace cli
