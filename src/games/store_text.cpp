/*
 * Keeps a payload either as one whole text or as shared pieces, and produces its JSON-escaped form
 * as views. Adding the first piece switches a text to pieces for good, after which the whole text
 * is empty. Escaping reuses each piece's prepared form where it can, and builds new text just for
 * the stretches where pieces must be joined.
 */
#include "games/store_text.h"

#include <utility>

#include "common/json_writer.h"

namespace cv {
namespace {

bool ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

}  // namespace

StorePiece::StorePiece(std::string text) : text_(std::move(text)) { json::write_string(text_, quoted_); }

std::string_view StorePiece::escaped() const { return std::string_view(quoted_).substr(1, quoted_.size() - 2); }

StorePiecePtr make_store_piece(std::string text) { return std::make_shared<const StorePiece>(std::move(text)); }

void StoreText::add(StorePiecePtr piece) {
  if (!pieced_) {
    // What was whole so far becomes the first piece.
    pieced_ = true;
    if (!whole_.empty()) pieces_.push_back(make_store_piece(std::exchange(whole_, std::string())));
  }
  // Empty pieces are dropped because append_escaped_runs reads the first byte of each.
  if (piece && !piece->text().empty()) pieces_.push_back(std::move(piece));
}

std::size_t StoreText::size() const {
  if (!pieced_) return whole_.size();
  std::size_t n = 0;
  for (const StorePiecePtr& piece : pieces_) n += piece->text().size();
  return n;
}

std::string StoreText::joined() const {
  if (!pieced_) return whole_;
  std::string out;
  out.reserve(size());
  for (const StorePiecePtr& piece : pieces_) out += piece->text();
  return out;
}

void append_escaped_runs(const StoreText& text, std::vector<std::string_view>& runs,
                         std::deque<std::string>& scratch) {
  auto escape = [&](std::string_view raw) {
    // A deque keeps earlier strings in place as it grows, so the views already in the runs stay
    // valid.
    std::string& quoted = scratch.emplace_back();
    json::write_string(raw, quoted);
    runs.push_back(std::string_view(quoted).substr(1, quoted.size() - 2));
  };
  if (!text.pieced()) {
    escape(text.whole());
    return;
  }
  const std::vector<StorePiecePtr>& pieces = text.pieces();  // none empty
  runs.reserve(runs.size() + pieces.size() + 2);
  auto starts_clean = [&](std::size_t i) { return i == pieces.size() || ascii(pieces[i]->text().front()); };
  for (std::size_t i = 0; i < pieces.size();) {
    // If one piece ends in byte C3 and the next starts with A9, the second is not a clean start,
    // so both are joined and "é" is escaped whole.
    std::size_t end = i + 1;
    while (!starts_clean(end)) ++end;
    if (end == i + 1) {
      runs.push_back(pieces[i]->escaped());
    } else {
      // A character may run across these pieces: they are escaped as one.
      std::string joined;
      for (std::size_t k = i; k < end; ++k) joined += pieces[k]->text();
      escape(joined);
    }
    i = end;
  }
}

}  // namespace cv
