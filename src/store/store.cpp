// Store files are written as temporary file -> fsync -> rename -> fsync of the
// folder, so a crash or a power cut leaves the old content or the new one.
#include "store/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <span>

#include <sys/uio.h>

#include <openssl/crypto.h>

#include "common/clock.h"
#include "common/hex.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/lenient_json.h"
#include "games/quoted_text.h"
#include "store/kept_mac.h"
#include "store/snapshot_key.h"
#include "store/store_mac.h"

namespace cv {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarkerName = ".sig-v1";
constexpr std::string_view kEmptyPayload = "{}";

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// A variable that is unset, empty or not valid UTF-8 counts as absent.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || !valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::string file_name(std::string_view store_name) { return std::string(store_name) + ".json"; }

// Writes `pieces` one after the other, many to a call: a pieced payload
// has tens of thousands, most of them small.
bool write_all(int fd, std::span<const std::string_view> pieces) {
  constexpr std::size_t kBatch = IOV_MAX;
  std::array<iovec, kBatch> batch;
  std::size_t next = 0;
  std::size_t skip = 0;  // bytes of pieces[next] already written
  while (next < pieces.size()) {
    std::size_t count = 0;
    for (std::size_t i = next; i < pieces.size() && count < kBatch; ++i) {
      const std::string_view piece = i == next ? pieces[i].substr(skip) : pieces[i];
      if (piece.empty()) continue;
      batch[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
    }
    if (count == 0) return true;
    ssize_t n = ::writev(fd, batch.data(), static_cast<int>(count));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Steps over what was written, whole pieces first.
    auto left = static_cast<std::size_t>(n);
    while (next < pieces.size() && left >= pieces[next].size() - skip) {
      left -= pieces[next].size() - skip;
      skip = 0;
      ++next;
    }
    skip += left;
  }
  return true;
}

// Creates or truncates `path` and writes `pieces`, one after the other, to
// stable storage.
bool write_synced(const fs::path& path, std::span<const std::string_view> pieces) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The file's blocks at once, its size left to the writes: left to find
  // them page by page as the data goes out, ext4 spent more CPU on a 10 MB
  // file than on copying it in. A file system that cannot just goes on.
  off_t size = 0;
  for (std::string_view piece : pieces) size += static_cast<off_t>(piece.size());
  if (size > 0) ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size);
  bool ok = write_all(fd, pieces);
  ok = ok && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  return ok;
}

bool write_synced(const fs::path& path, std::initializer_list<std::string_view> pieces) {
  return write_synced(path, std::span<const std::string_view>(pieces.begin(), pieces.size()));
}

// Makes a finished rename survive a power cut. Some file systems refuse to
// sync a folder; the rename has happened either way, so errors are ignored.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The envelope: {"payload": the payload as a JSON string, "tag": hex}. The
// payload is written from where it is, not copied.
constexpr std::string_view kEnvelopeHead = R"({"payload":")";

std::string envelope_tail(std::string_view tag) {
  std::string tail = R"(","tag":)";
  json::write_string(tag, tail);
  tail += '}';
  return tail;
}

// Writes one envelope as the file of `store_name`: `runs` are the envelope's
// head, then the payload escaped as a JSON string's content, then room for
// the tail, which is filled in here from `tag`.
bool save_envelope(std::string_view store_name, std::string_view tag, std::vector<std::string_view>& runs) {
  auto path = snapshot_path(store_name);
  if (!path) return false;
  fs::path folder = path->parent_path();
  if (folder.empty()) return false;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return false;

  if (tag.empty()) return false;
  const std::string tail = envelope_tail(tag);
  runs.back() = tail;

  fs::path temporary = folder / (std::string(store_name) + ".json.tmp");
  if (!write_synced(temporary, runs)) return false;
  if (::rename(temporary.c_str(), path->c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  sync_folder(folder);

  if (auto marker = signature_marker_path()) {
    std::error_code exists_ec;
    if (!fs::exists(*marker, exists_ec) && !exists_ec) write_signature_marker(*marker);
  }
  return true;
}

// `quoted` is the payload as a JSON string, quotes included.
bool save_payload(std::string_view store_name, const std::string& payload, std::string_view quoted) {
  std::vector<std::string_view> runs{kEnvelopeHead, quoted.substr(1, quoted.size() - 2), {}};
  return save_envelope(store_name, sign_payload(payload), runs);
}

bool save_payload(std::string_view store_name, const std::string& payload) {
  std::string quoted;
  json::write_string(payload, quoted);
  return save_payload(store_name, payload, quoted);
}

// A pieced `text` with its `tag`.
bool save_pieced(std::string_view store_name, const StoreText& text, std::string_view tag) {
  std::deque<std::string> scratch;
  std::vector<std::string_view> runs{kEnvelopeHead};
  append_escaped_runs(text, runs, scratch);
  runs.emplace_back();
  return save_envelope(store_name, tag, runs);
}

bool save_text(std::string_view store_name, const StoreText& text) {
  if (!text.pieced()) return save_payload(store_name, text.whole());
  return save_pieced(store_name, text, sign_text(text));
}

template <typename T>
bool save_snapshot(std::string_view store_name, const T& snapshot) {
  return save_payload(store_name, serialize_snapshot(snapshot));
}

using Mac = StoreMac::Tag;

bool payload_mac(std::string_view payload, Mac& mac) {
  SnapshotKey key = snapshot_signing_key();
  StoreMac state(key);
  OPENSSL_cleanse(key.data(), key.size());
  state.update(payload);
  return state.finish(mac);
}

bool tag_matches(std::string_view payload, std::string_view tag) {
  std::vector<std::uint8_t> given = decode_tag_hex(tag);
  Mac mac{};
  return payload_mac(payload, mac) && given.size() == mac.size() &&
         CRYPTO_memcmp(given.data(), mac.data(), mac.size()) == 0;
}

enum class ReadOutcome { Ok, Missing, Failed };

ReadOutcome read_whole_file(const fs::path& path, std::string& out, std::string& why) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadOutcome::Missing;
    why = std::strerror(errno);
    return ReadOutcome::Failed;
  }
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      why = std::strerror(errno);
      ::close(fd);
      return ReadOutcome::Failed;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ReadOutcome::Ok;
}

// Keeps an unusable file for inspection instead of letting the next save
// overwrite it, and says so once.
void set_aside(const fs::path& path, const std::string& why) {
  fs::path aside = path;
  aside += "." + std::to_string(now_ms()) + ".bad";
  if (::rename(path.c_str(), aside.c_str()) == 0) {
    std::fprintf(stderr, "[store] %s could not be loaded (%s); kept as %s\n",
                 path.filename().c_str(), why.c_str(), aside.filename().c_str());
  } else {
    std::fprintf(stderr, "[store] %s could not be loaded (%s); could not move it aside: %s\n",
                 path.filename().c_str(), why.c_str(), std::strerror(errno));
  }
}

bool marker_present() {
  auto marker = signature_marker_path();
  if (!marker) return false;
  std::error_code ec;
  bool exists = fs::exists(*marker, ec);
  // When we cannot tell, refuse unsigned files rather than accept one.
  return exists || ec;
}

}  // namespace

std::optional<fs::path> state_dir() {
  if (auto appdata = env_text("APPDATA")) return fs::path(*appdata) / "Corvantis" / "sidecar-state";
  if (auto home = env_text("HOME")) return fs::path(*home) / ".corvantis" / "Corvantis" / "sidecar-state";
  return std::nullopt;
}

std::optional<fs::path> snapshot_path(std::string_view store_name) {
  auto dir = state_dir();
  if (!dir) return std::nullopt;
  return *dir / file_name(store_name);
}

std::optional<fs::path> signature_marker_path() {
  auto dir = state_dir();
  if (!dir) return std::nullopt;
  return *dir / kMarkerName;
}

std::string sign_payload(std::string_view payload) {
  Mac mac{};
  if (!payload_mac(payload, mac)) return {};
  return hex::lower(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
}

std::string sign_text(const StoreText& text) {
  if (!text.pieced()) return sign_payload(text.whole());
  KeptMac once;
  return once.sign(text);
}

std::vector<std::uint8_t> decode_tag_hex(std::string_view tag) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(tag.size() / 2);
  // A piece holding part of a multi-byte character is never two hex digits,
  // so checking the digits also skips pieces off character boundaries.
  for (std::size_t i = 0; i + 2 <= tag.size(); i += 2) {
    int hi = hex::digit_value(tag[i]);
    int lo = hex::digit_value(tag[i + 1]);
    if (hi < 0 || lo < 0) continue;
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return bytes;
}

bool write_signature_marker(const fs::path& marker) { return write_synced(marker, {"1"}); }

bool save_board_links(const BoardLinks& links) { return save_snapshot(kBoardLinksStore, links); }

bool save_spin_royale_snapshot(const SrSnapshot& snapshot) {
  return save_snapshot(kSpinRoyaleStore, snapshot);
}

bool save_spin_royale_history(const SrHistoryFile& history) {
  return save_snapshot(kSpinRoyaleHistoryStore, history);
}

bool save_disc_drop_snapshot(const DdSnapshot& snapshot) {
  return save_snapshot(kDiscDropStore, snapshot);
}

bool save_disc_drop_champions(const Snapshot& snapshot) {
  return save_snapshot(kDiscDropChampionsStore, snapshot);
}

bool save_store_payload(std::string_view store_name, const std::string& payload) {
  return save_payload(store_name, payload);
}

bool save_store_payload(std::string_view store_name, const std::string& payload, QuotedText& quoted) {
  return save_payload(store_name, payload, quoted.quote(payload));
}

bool save_store_text(std::string_view store_name, const StoreText& text) { return save_text(store_name, text); }

bool save_now(const StoreSave& save) {
  return save.text ? save_text(save.store, *save.text) : clear_snapshot(save.store);
}

bool save_store_text(std::string_view store_name, const StoreText& text, QuotedText& quoted, KeptMac& mac) {
  return text.pieced() ? save_pieced(store_name, text, mac.sign(text))
                       : save_store_payload(store_name, text.whole(), quoted);
}

bool clear_snapshot(std::string_view store_name) {
  auto path = snapshot_path(store_name);
  if (!path) return false;
  if (::unlink(path->c_str()) == 0 || errno == ENOENT) return true;
  return save_payload(store_name, std::string(kEmptyPayload));
}

template <typename T>
std::optional<T> load_snapshot(std::string_view store_name) {
  auto path = snapshot_path(store_name);
  if (!path) return std::nullopt;

  std::string text;
  std::string why;
  switch (read_whole_file(*path, text, why)) {
    case ReadOutcome::Missing:
      return std::nullopt;
    case ReadOutcome::Failed:
      set_aside(*path, "unreadable: " + why);
      return std::nullopt;
    case ReadOutcome::Ok:
      break;
  }

  json::ReadError json_error;
  auto value = json::parse(text, &json_error);
  if (!value) {
    set_aside(*path, "not JSON: " + json_error.text());
    return std::nullopt;
  }

  const std::string* payload = value->is_object() ? lenient::find_text(*value, "payload") : nullptr;
  const std::string* tag = value->is_object() ? lenient::find_text(*value, "tag") : nullptr;
  if (payload && tag) {
    if (!tag_matches(*payload, *tag)) {
      set_aside(*path, "signature does not match");
      return std::nullopt;
    }
    Result<T> snapshot = parse_snapshot<T>(*payload);
    // An empty payload is what a clear leaves when it cannot remove the file.
    if (!snapshot && *payload != kEmptyPayload) set_aside(*path, "payload unreadable: " + snapshot.error());
    if (!snapshot) return std::nullopt;
    return std::move(*snapshot);
  }

  if (marker_present()) {
    set_aside(*path, "unsigned file while signed files are in use");
    return std::nullopt;
  }
  Result<T> snapshot = parse_snapshot<T>(text);
  if (!snapshot) {
    set_aside(*path, "unsigned file unreadable: " + snapshot.error());
    return std::nullopt;
  }
  save_snapshot(store_name, *snapshot);  // becomes signed; a failure changes nothing
  return std::move(*snapshot);
}

template std::optional<BoardLinks> load_snapshot(std::string_view);
template std::optional<SrSnapshot> load_snapshot(std::string_view);
template std::optional<SrHistoryFile> load_snapshot(std::string_view);
template std::optional<DdSnapshot> load_snapshot(std::string_view);
template std::optional<Snapshot> load_snapshot(std::string_view);

}  // namespace cv
