// Fitting text to a width, and to a number of lines: breaking it into
// lines, or eliding its middle.
#include "text_fit.h"

#include <algorithm>
#include <vector>

namespace {

// Whether byte at of text starts a character: not inside a UTF-8 sequence.
bool starts_character(const std::string &text, size_t at) {
  return at == 0 || at >= text.size() || (text[at] & 0xC0) != 0x80;
}

// The length of the longest start of line that fits max, at least one whole
// character (however wide) and never inside a UTF-8 sequence. The search
// doubles a length that fits before it halves, so that a long line is
// measured only in starts about as wide as max.
size_t fitting_length(const std::string &line, double max, const Text_Width &width) {
  size_t low = 1, high = line.size(); // the answer lies in [low, high]
  for (size_t fits = 2; fits < high && width(line.substr(0, fits)) <= max; fits *= 2)
    low = fits;
  high = std::min(high, 2 * low);
  while (low < high) {
    size_t mid = (low + high + 1) / 2;
    if (width(line.substr(0, mid)) <= max)
      low = mid;
    else
      high = mid - 1;
  }
  while (low > 1 && !starts_character(line, low))
    --low;
  while (!starts_character(line, low)) // a first character wider than max
    ++low;
  return low;
}

// Where to break line, which is wider than max.
size_t break_at(const std::string &line, double max, const Text_Width &width) {
  size_t fits = fitting_length(line, max, width);
  for (size_t at = fits; at > 1; --at)
    if (line[at - 1] == '/' || line[at - 1] == ' ')
      return width(line.substr(0, at)) >= max / 2 ? at : fits;
  return fits;
}

// Whether a command may break before byte at of line: between two whole
// characters, neither of them a space.
bool may_break_command(const std::string &line, size_t at) {
  return at > 0 && at < line.size() && starts_character(line, at) && line[at - 1] != ' ' &&
         line[at] != ' ';
}

// Where to break part of a command, wider than max, that starts with an
// indent of from bytes: after the last '/' at which the part is at least
// half of max wide, else at the last place that fits; past the indent.
size_t command_break_at(const std::string &part, size_t from, double max,
                        const Text_Width &width) {
  size_t least = from + 1; // one whole character past the indent
  while (!starts_character(part, least))
    ++least;
  size_t fits = std::max(fitting_length(part, max, width), least);
  for (size_t at = fits; at > from; --at)
    if (part[at - 1] == '/' && may_break_command(part, at)) {
      if (width(part.substr(0, at)) >= max / 2)
        return at;
      break;
    }
  for (size_t at = fits; at > from; --at)
    if (may_break_command(part, at))
      return at;
  return fits;
}

} // namespace

// Goes through text line by line, breaking each that is too wide.
std::string break_lines(const std::string &text, double max, const Text_Width &width) {
  std::string out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? end : end - start);
    while (width(line) > max) {
      size_t at = break_at(line, max, width);
      if (at >= line.size()) // one character, wider than max
        break;
      out += line.substr(0, at) + "\n";
      line.erase(0, at);
    }
    out += line;
    if (end == std::string::npos)
      break;
    out += "\n";
    start = end + 1;
  }
  return out;
}

std::string continuation_mark(const std::string &command) {
  for (const char *mark : {"\u2192", "\u00bb", "\u00ac"})
    if (command.find(mark) == std::string::npos)
      return mark;
  return "\u2192";
}

// Takes off parts that fit with their mark, until the rest fits.
std::string break_command(const std::string &line, double max, const Text_Width &width) {
  const std::string indent = line.substr(0, std::min(line.find_first_not_of(' '), line.size()));
  const std::string mark = continuation_mark(line);
  const double room = max - width(mark);
  std::string out, rest = line;
  while (width(rest) > max) {
    size_t at = command_break_at(rest, indent.size(), room, width);
    if (at >= rest.size())
      break;
    out += rest.substr(0, at) + mark + "\n";
    rest = indent + rest.substr(at);
  }
  return out + rest;
}

// Grows what is shown of line's start and end while it fits.
std::string elide_middle(const std::string &line, double max, const Text_Width &width) {
  if (width(line) <= max)
    return line;
  auto shown = [&](size_t head, size_t tail) {
    return line.substr(0, head) + "..." + line.substr(tail);
  };
  size_t head = 0, tail = line.size(); // line[0, head) and line[tail, end) are shown
  for (bool grown = true; grown;) { // one more character of each side, in turn
    grown = false;
    size_t t = tail;
    while (t > head && !starts_character(line, --t))
      ;
    if (t < tail && width(shown(head, t)) <= max)
      tail = t, grown = true;
    size_t h = head;
    while (h < tail && !starts_character(line, ++h))
      ;
    if (h > head && width(shown(h, tail)) <= max)
      head = h, grown = true;
  }
  return shown(head, tail);
}

namespace {

size_t line_count(const std::string &text) {
  return 1 + std::count(text.begin(), text.end(), '\n');
}

// Word with only its first and last keep characters around "...", where it
// has more than 2 keep + 3 characters.
std::string shorten_word(const std::string &word, size_t keep) {
  std::vector<size_t> starts; // where each character starts
  for (size_t at = 0; at < word.size(); ++at)
    if (starts_character(word, at))
      starts.push_back(at);
  if (starts.size() <= 2 * keep + 3)
    return word;
  return word.substr(0, starts[keep]) + "..." + word.substr(starts[starts.size() - keep]);
}

// Text with each word shortened to keep characters at either end.
std::string shorten_words(const std::string &text, size_t keep) {
  std::string out;
  for (size_t start = 0; start <= text.size();) {
    size_t end = std::min(text.find_first_of(" \n", start), text.size());
    out += shorten_word(text.substr(start, end - start), keep);
    if (end < text.size())
      out += text[end];
    start = end + 1;
  }
  return out;
}

// The characters of text's longest word.
size_t longest_word(const std::string &text) {
  size_t longest = 0, length = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == ' ' || text[at] == '\n')
      length = 0;
    else if (starts_character(text, at))
      longest = std::max(longest, ++length);
  }
  return longest;
}

// Text's first and last lines around one "...", lines lines in all.
std::string drop_middle_lines(const std::string &text, size_t lines) {
  std::vector<std::string> all;
  for (size_t start = 0; start <= text.size();) {
    size_t end = std::min(text.find('\n', start), text.size());
    all.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  size_t tail = (lines - 1) / 2, head = lines - 1 - tail;
  std::string out;
  for (size_t i = 0; i < head; ++i)
    out += all[i] + "\n";
  out += "...";
  for (size_t i = all.size() - tail; i < all.size(); ++i)
    out += "\n" + all[i];
  return out;
}

} // namespace

// Tries the text whole, then bisects for the most characters its words keep.
std::string fit_text(const std::string &text, double max, size_t lines, const Text_Width &width) {
  lines = std::max<size_t>(lines, 1);
  std::string best = break_lines(text, max, width);
  if (line_count(best) <= lines)
    return best;
  auto keeping = [&](size_t keep) { return break_lines(shorten_words(text, keep), max, width); };
  const size_t kLeast = 8; // characters at either end of a word: prose is left whole
  size_t low = kLeast, high = longest_word(text) / 2 + 1; // low fits, once tried; high does not
  best = keeping(low);
  if (line_count(best) > lines)
    return drop_middle_lines(best, lines);
  while (high - low > 1) {
    size_t mid = low + (high - low) / 2;
    std::string tried = keeping(mid);
    if (line_count(tried) <= lines)
      low = mid, best = tried;
    else
      high = mid;
  }
  return best;
}
