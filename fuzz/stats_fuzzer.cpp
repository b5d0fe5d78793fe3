// Fuzzes the reader of syslog-ng-ctl stats output (ReadDeliveryStats) on
// arbitrary output, against a plain reading of the same bytes.
//
// The reading: the output is read in whole lines, each ending at a line feed
// however long it is, and each line is read as a C string (up to a NUL
// byte). The answer is yes when
//   - the first piece that holds "destination;d_tavo_internet;;a;processed;"
//     begins with it and a count above 0 follows it, and
//   - some other piece is a driver line of the destination: six ";" fields
//     (the last one to the end of the piece, without its line feed), the kind
//     starting with "dst.", the id "d_tavo_internet#" and digits, bare or in
//     double quotes, the state "a", the type "written" and a count above 0.
// A count is what strtol reads: blanks, a sign, decimal digits, anything
// after them ignored.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connection/connection_test.h"
#include "fuzz_support.h"

namespace {

using tavo::fuzz::Require;

constexpr std::string_view kMarker = "destination;d_tavo_internet;;a;processed;";
constexpr std::string_view kDriverId = "d_tavo_internet#";

// The output cut into whole lines, each with its line feed.
std::vector<std::string> Pieces(std::string_view output) {
  std::vector<std::string> pieces;
  while (!output.empty()) {
    const size_t lineEnd = output.find('\n');
    const size_t length = lineEnd == std::string_view::npos ? output.size() : lineEnd + 1;
    const std::string_view piece = output.substr(0, length);
    pieces.emplace_back(piece.substr(0, piece.find('\0')));
    output.remove_prefix(length);
  }
  return pieces;
}

bool IsBlank(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' ||
         byte == '\r';
}

bool IsDigit(char byte) { return byte >= '0' && byte <= '9'; }

// Whether a count read from the start of `text` is above 0: after blanks and
// an optional sign, digits of which one is not 0, and no minus sign.
bool CountAboveZero(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool nonZero = false;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    nonZero = nonZero || text[i] != '0';
  }
  return nonZero && !negative;
}

// The piece's ";" fields; the sixth takes the rest, without its line feed.
std::vector<std::string_view> Fields(std::string_view piece) {
  if (!piece.empty() && piece.back() == '\n') {
    piece.remove_suffix(1);
  }
  std::vector<std::string_view> fields;
  while (fields.size() < 5) {
    const size_t end = piece.find(';');
    if (end == std::string_view::npos) {
      break;
    }
    fields.push_back(piece.substr(0, end));
    piece.remove_prefix(end + 1);
  }
  fields.push_back(piece);
  return fields;
}

bool IsDriverId(std::string_view id) {
  if (id.size() >= 2 && id.front() == '"' && id.back() == '"') {
    id = id.substr(1, id.size() - 2);
  }
  if (id.substr(0, kDriverId.size()) != kDriverId || id.size() == kDriverId.size()) {
    return false;
  }
  id.remove_prefix(kDriverId.size());
  return std::all_of(id.begin(), id.end(), IsDigit);
}

bool IsWrittenPiece(std::string_view piece) {
  const std::vector<std::string_view> fields = Fields(piece);
  return fields.size() == 6 && fields[0].substr(0, 4) == "dst." && IsDriverId(fields[1]) &&
         fields[3] == "a" && fields[4] == "written" && CountAboveZero(fields[5]);
}

int ReferenceAnswer(std::string_view output) {
  bool markerSeen = false;
  bool processed = false;
  bool written = false;
  for (const std::string &piece : Pieces(output)) {
    const std::string_view text = piece;
    if (!markerSeen && text.find(kMarker) != std::string_view::npos) {
      markerSeen = true;
      processed =
          text.substr(0, kMarker.size()) == kMarker && CountAboveZero(text.substr(kMarker.size()));
    } else if (IsWrittenPiece(text)) {
      written = true;
    }
  }
  return processed && written ? 1 : 0;
}

struct FileCloser {
  void operator()(std::FILE *stream) const { static_cast<void>(std::fclose(stream)); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string output(tavo::fuzz::AsText(data, size));
  // fmemopen cannot open an empty buffer; /dev/null reads as the empty output.
  const std::unique_ptr<std::FILE, FileCloser> stream(
      output.empty() ? std::fopen("/dev/null", "r") : fmemopen(output.data(), output.size(), "r"));
  Require(stream != nullptr, "the output can be opened as a stream");
  Require(tavo::ReadDeliveryStats(stream.get()) == ReferenceAnswer(output),
          "the answer agrees with a plain reading of the output");
  return 0;
}
