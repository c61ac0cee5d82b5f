// What the progress window says of the work done: the percentage, the data
// copied and the time left.
#include "progress_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {

const uint64_t kMegabyte = 1000 * 1000;

// A number of minutes, or of hours, with its noun.
std::string counted(uint64_t n, const char *noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

} // namespace

std::string with_commas(uint64_t n) {
  std::string digits = std::to_string(n);
  for (int at = int(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(at, ",");
  return digits;
}

std::string percent_text(double fraction) {
  return std::to_string(int(std::floor(std::clamp(fraction, 0.0, 1.0) * 100))) + "%";
}

std::string copied_text(uint64_t done, uint64_t whole) {
  if (whole == 0)
    return "";
  // Tenths of a megabyte below 10 MB; what is done is rounded down and the
  // whole up, so the two meet only at the end.
  bool tenths = whole < 10 * kMegabyte;
  uint64_t unit = tenths ? kMegabyte / 10 : kMegabyte;
  auto shown = [tenths](uint64_t units) {
    return tenths ? std::to_string(units / 10) + "." + std::to_string(units % 10)
                  : with_commas(units);
  };
  std::string all = shown((whole + unit - 1) / unit);
  if (done >= whole)
    return all + " MB copied";
  return shown(done / unit) + " of " + all + " MB";
}

std::string time_left_text(double seconds) {
  if (seconds < 0)
    return "";
  if (seconds < 10)
    return "a few seconds left";
  if (seconds < 55)
    return "about " + std::to_string(5 * int(std::lround(seconds / 5))) + " seconds left";
  if (seconds < 90)
    return "about a minute left";
  uint64_t minutes = std::llround(seconds / 60);
  if (minutes < 60)
    return "about " + counted(minutes, "minute") + " left";
  std::string hours = counted(minutes / 60, "hour");
  return "about " + hours + (minutes % 60 ? " " + counted(minutes % 60, "minute") : "") + " left";
}

std::string detail_text(uint64_t done, uint64_t whole, double seconds_left) {
  std::string copied = copied_text(done, whole), left = time_left_text(seconds_left);
  std::string text = copied.empty() || left.empty() ? copied + left : copied + ", " + left;
  if (!text.empty())
    text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}
