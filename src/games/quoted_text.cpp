#include "games/quoted_text.h"

#include <algorithm>
#include <cstring>

#include "common/json_writer.h"

namespace cv {
namespace {

// How far apart the marks are: what is escaped again past the first change
// is at most this much more than the change itself.
constexpr std::size_t kMarkEvery = 4096;
constexpr std::size_t kCompareBlock = 256;

bool ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

std::size_t common_prefix(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i + kCompareBlock <= n && std::memcmp(a.data() + i, b.data() + i, kCompareBlock) == 0) i += kCompareBlock;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// The length of the common end of `a` and `b`, at most `limit`.
std::size_t common_suffix(std::string_view a, std::string_view b, std::size_t limit) {
  std::size_t k = 0;
  while (k + kCompareBlock <= limit &&
         std::memcmp(a.data() + a.size() - k - kCompareBlock, b.data() + b.size() - k - kCompareBlock,
                     kCompareBlock) == 0) {
    k += kCompareBlock;
  }
  while (k < limit && a[a.size() - 1 - k] == b[b.size() - 1 - k]) ++k;
  return k;
}

}  // namespace

// Pieces end at ASCII bytes, so no character is cut and each piece is
// escaped as it is within the whole text.
void QuotedText::escape_marked(std::string_view text, std::size_t begin, std::size_t end, std::string& out,
                               std::vector<Mark>& marks) {
  std::size_t i = begin;
  while (i < end) {
    std::size_t stop = std::min(end, i + kMarkEvery);
    while (stop < end && !ascii(text[stop])) ++stop;
    scratch_.clear();
    json::write_string(text.substr(i, stop - i), scratch_);
    out.append(scratch_, 1, scratch_.size() - 2);
    i = stop;
    if (i < end) marks.emplace_back(i, out.size());
  }
}

const std::string& QuotedText::quote(std::string_view text) {
  if (marks_.empty()) {
    quoted_.assign(1, '"');
    marks_.emplace_back(0, 1);
    escape_marked(text, 0, text.size(), quoted_, marks_);
    quoted_ += '"';
    text_.assign(text);
    return quoted_;
  }
  const std::size_t old_size = text_.size();
  const std::size_t prefix = common_prefix(text_, text);
  if (prefix == old_size && prefix == text.size()) return quoted_;
  const std::size_t suffix = common_suffix(text_, text, std::min(old_size, text.size()) - prefix);

  // Escaping starts again at the last mark before the first change (its
  // byte is the same in both texts, so no character spans it in either) and
  // stops at the first mark within the common end, else at the end. The
  // mark at the start holds whatever follows it, so it is only a start.
  auto before = [](const Mark& m, std::size_t at) { return m.first < at; };
  const auto kept_end = std::max(std::lower_bound(marks_.begin(), marks_.end(), prefix, before), marks_.begin() + 1);
  const auto [restart, restart_quoted] = *(kept_end - 1);
  const auto resume =
      std::lower_bound(marks_.begin(), marks_.end(), std::max<std::size_t>(old_size - suffix, 1), before);
  const std::size_t resume_old = resume != marks_.end() ? resume->first : old_size;
  const std::size_t resume_quoted = resume != marks_.end() ? resume->second : quoted_.size() - 1;
  const std::size_t resume_new = resume_old + text.size() - old_size;

  std::string next = std::move(spare_);
  next.clear();
  next.reserve(quoted_.size() + (resume_new - restart) * 2 + 2);
  next.append(quoted_, 0, restart_quoted);
  std::vector<Mark> marks(marks_.begin(), kept_end);
  escape_marked(text, restart, resume_new, next, marks);
  const std::size_t moved_to = next.size();
  for (auto it = resume; it != marks_.end(); ++it) {
    marks.emplace_back(it->first + text.size() - old_size, it->second - resume_quoted + moved_to);
  }
  next.append(quoted_, resume_quoted);
  quoted_.swap(next);
  spare_ = std::move(next);
  marks_.swap(marks);
  text_.assign(text);
  return quoted_;
}

}  // namespace cv
