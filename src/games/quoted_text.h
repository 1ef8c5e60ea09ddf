// The JSON string form of the texts one store file is written with, one
// after the other. A save mostly changes a small part of a large text, so
// only the part that differs from the text before is escaped again; the
// rest is copied from the form written last time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "games/store_text.h"

namespace cv {

class KeptMac;

class QuotedText {
 public:
  // `text` as json::write_string writes it, quotes included, to the byte.
  const std::string& quote(std::string_view text);

 private:
  // A raw offset and its offset in the quoted form, at ASCII bytes only:
  // escaping from one never depends on the bytes before it.
  using Mark = std::pair<std::size_t, std::size_t>;

  // Escapes text[begin, end) onto `out`, marking every kMarkEvery bytes.
  void escape_marked(std::string_view text, std::size_t begin, std::size_t end, std::string& out,
                     std::vector<Mark>& marks);

  std::string text_;
  std::string quoted_;
  std::vector<Mark> marks_;  // ascending; empty before the first text
  std::string scratch_;
  std::string spare_;  // the form before last, its room used again
};

// Writes one snapshot text as the file of `store_name`, as save_store_payload
// does (store.h), its JSON string form taken from `quoted`.
bool save_store_payload(std::string_view store_name, const std::string& payload, QuotedText& quoted);
// The same for a payload handed by a game: a whole text through `quoted`, a
// pieced one from its pieces' own forms.
bool save_store_text(std::string_view store_name, const StoreText& text, QuotedText& quoted);
// The same, a pieced text signed through `mac`, which hashes again only what
// differs from the text it signed last.
bool save_store_text(std::string_view store_name, const StoreText& text, QuotedText& quoted, KeptMac& mac);

}  // namespace cv
