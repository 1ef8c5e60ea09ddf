// The payload a game hands to its store file's writer. Large files are put
// together from pieces the game keeps between saves (one per entry), so a
// save shares them instead of joining them into one text: the writer signs
// and writes them one after the other. A piece never changes once made, so
// the game may keep and share it while a writer on another thread reads it.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

// A piece's text and its JSON string form (quotes included), made together.
class StorePiece {
 public:
  explicit StorePiece(std::string text);

  const std::string& text() const { return text_; }
  // The piece's text as json::write_string escapes it, without the quotes.
  std::string_view escaped() const;

 private:
  std::string text_;
  std::string quoted_;
};

using StorePiecePtr = std::shared_ptr<const StorePiece>;

StorePiecePtr make_store_piece(std::string text);

// A store file's payload: one text, or the pieces it is made of, in order.
class StoreText {
 public:
  StoreText() = default;
  // A text made whole: its writer escapes it itself.
  StoreText(std::string whole) : whole_(std::move(whole)) {}
  StoreText(const char* whole) : whole_(whole) {}

  void add(StorePiecePtr piece);

  bool pieced() const { return pieced_; }
  const std::string& whole() const { return whole_; }
  const std::vector<StorePiecePtr>& pieces() const { return pieces_; }
  std::size_t size() const;

  // The payload as one text: what the file's "payload" holds.
  std::string joined() const;
  operator std::string() const { return joined(); }

 private:
  std::string whole_;
  std::vector<StorePiecePtr> pieces_;
  bool pieced_ = false;
};

// Appends the payload's JSON string form, quotes excluded, to `runs` as runs
// to write one after the other. A piece's own form serves where the byte
// after each of its ends is ASCII (escaping never looks across such a
// boundary); pieces joined at a character cut in two are escaped together
// into `scratch`, which must outlive the runs.
void append_escaped_runs(const StoreText& text, std::vector<std::string_view>& runs,
                         std::deque<std::string>& scratch);

}  // namespace cv
