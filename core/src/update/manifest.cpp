/*
 * Turns a signed manifest into a Release. A strict JSON reader refuses repeated keys, deep
 * nesting, a leading byte-order mark and trailing text. The envelope yields the payload text and a
 * hex signature, and libsodium checks that signature over the exact payload bytes with the
 * hex-decoded public key. Only then are the payload's fields read and range-checked. Records may
 * be objects keyed by name or arrays by position, both mapped through one rule list, and version
 * strings become three numbers compared element by element.
 */
#include "update/manifest.hpp"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "win/trim.hpp"

#ifndef MARDELION_UPDATE_PUBLIC_KEY
#error "MARDELION_UPDATE_PUBLIC_KEY must be set by the build"
#endif
#ifndef MARDELION_VERSION
#error "MARDELION_VERSION must be set by the build"
#endif

namespace mardelion {

const char* const UPDATE_PUBLIC_KEY = MARDELION_UPDATE_PUBLIC_KEY "\n";
const char* const kRunningVersion = MARDELION_VERSION;

namespace {

using json = nlohmann::json;

constexpr std::size_t kMaxDepth = 128;

void ensure_sodium() {
  // Runs once per process on the first call, before any libsodium use. A failed initialisation
  // ends the process at once, without running exit handlers.
  static const bool ready = [] {
    if (sodium_init() < 0) {
      std::fputs("bibliothèque cryptographique indisponible\n", stderr);
      std::_Exit(EXIT_FAILURE);
    }
    return true;
  }();
  (void)ready;
}

// Builds a value like the library's own reader, but refuses what a lenient reader lets through:
// a key repeated in one object, and nesting beyond kMaxDepth.
class StrictBuilder : public nlohmann::json_sax<json> {
 public:
  // Holds the whole document only after sax_parse has returned true.
  json root;

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  // Binary values come only from binary formats, so they fail the parse.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool key(string_t& k) override {
    // Each open container has its own key set, so the same key in two sibling objects is allowed,
    // but a repeat within one object fails the parse.
    if (!keys_.back().insert(k).second) return false;
    // Kept for the next put or open, which places the value under this key.
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }
  // Returning false stops the parse, and sax_parse then reports failure.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool put(json value) {
    if (stack_.empty()) {
      root = std::move(value);
      return true;
    }
    // The stack holds pointers to the open containers. A pointer stays valid because a container
    // gains children only while it is the innermost open one, so no ancestor moves while its child
    // is open.
    json& parent = *stack_.back();
    if (parent.is_object()) {
      parent[key_] = std::move(value);
    } else {
      parent.push_back(std::move(value));
    }
    return true;
  }
  bool open(json container) {
    // Opening a container with kMaxDepth already open fails; for example, the 129th nested bracket
    // stops the parse.
    if (stack_.size() >= kMaxDepth) return false;
    json* slot = nullptr;
    if (stack_.empty()) {
      root = std::move(container);
      slot = &root;
    } else if (stack_.back()->is_object()) {
      slot = &((*stack_.back())[key_] = std::move(container));
    } else {
      stack_.back()->push_back(std::move(container));
      slot = &stack_.back()->back();
    }
    stack_.push_back(slot);
    // Arrays also get a key set, so keys_ and stack_ stay in step when close pops both.
    keys_.emplace_back();
    return true;
  }
  bool close() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }

  std::vector<json*> stack_;
  std::vector<std::unordered_set<std::string>> keys_;
  std::string key_;
};

std::optional<json> read_strict(std::string_view text) {
  // The library would skip a byte-order mark; a manifest may not start with one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  StrictBuilder builder;
  try {
    // The last two arguments demand that the text be one value with nothing after it, and they
    // refuse comments. A false return and an exception both mean no document.
    if (!json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true, false))
      return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return std::move(builder.root);
}

// A record's fields by name (object form) or by position (array form).
struct FieldRule {
  const char* name;
  bool required;
};

std::optional<std::vector<const json*>> record_fields(const json& value, std::initializer_list<FieldRule> rules) {
  // One slot per rule, in rule order, left null where a field is absent.
  std::vector<const json*> fields(rules.size(), nullptr);
  std::size_t i = 0;
  if (value.is_object()) {
    for (const auto& rule : rules) {
      if (auto it = value.find(rule.name); it != value.end()) fields[i] = &*it;
      ++i;
    }
  } else if (value.is_array()) {
    // In the positional form, extra elements are refused, while fewer leave trailing slots null,
    // and the check below catches those slots if they are required. Example: ["p"] against payload
    // and signature leaves signature null and fails.
    if (value.size() > rules.size()) return std::nullopt;
    for (std::size_t k = 0; k < value.size(); ++k) fields[k] = &value[k];
  } else {
    return std::nullopt;
  }
  i = 0;
  for (const auto& rule : rules) {
    if (!fields[i] && rule.required) return std::nullopt;
    ++i;
  }
  return fields;
}

bool take_text(const json* field, std::string& out) {
  // An absent optional field leaves out unchanged and succeeds. A present field that is not a
  // string fails.
  if (!field) return true;
  if (!field->is_string()) return false;
  out = field->get<std::string>();
  return true;
}

std::optional<Envelope> read_envelope(std::string_view bytes) {
  const auto doc = read_strict(bytes);
  if (!doc) return std::nullopt;
  const auto fields = record_fields(*doc, {{"payload", true}, {"signature", true}});
  if (!fields) return std::nullopt;
  Envelope envelope;
  if (!take_text((*fields)[0], envelope.payload) || !take_text((*fields)[1], envelope.signature)) return std::nullopt;
  return envelope;
}

std::optional<Release> read_release(std::string_view text) {
  const auto doc = read_strict(text);
  if (!doc) return std::nullopt;
  const auto fields = record_fields(*doc, {{"product", true},
                                           {"version", true},
                                           {"size", true},
                                           {"sha256", true},
                                           {"released", false},
                                           {"notes", false}});
  if (!fields) return std::nullopt;
  Release release;
  const auto& f = *fields;
  if (!take_text(f[0], release.product) || !take_text(f[1], release.version) || !take_text(f[3], release.sha256) ||
      !take_text(f[4], release.released) || !take_text(f[5], release.notes))
    return std::nullopt;
  // Only a plain non-negative integer: the reader gives fractions, exponents and negatives
  // other number kinds.
  if (!f[2]->is_number_unsigned()) return std::nullopt;
  // f[2] is never null here, because size is a required rule.
  release.size = f[2]->get<uint64_t>();
  return release;
}

// Whether 32 bytes decode to a point of the curve (small order allowed: the verification
// refuses those on its own).
bool decodes_to_point(const std::vector<uint8_t>& key) {
  unsigned char sum[crypto_core_ed25519_BYTES];
  // The addition succeeds only when both operands decode to curve points.
  return crypto_core_ed25519_add(sum, key.data(), key.data()) == 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::vector<uint8_t>> hex_decode(std::string_view text) {
  text = trim_white_space(text);
  // Two digits per byte, so an odd count fails. An empty or all-blank text gives an empty vector,
  // which parse_signed_manifest refuses by its size.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const char a = text[i];
    const char b = text[i + 1];
    if (static_cast<unsigned char>(a) >= 0x80 || static_cast<unsigned char>(b) >= 0x80) return std::nullopt;
    const int low = hex_digit(b);
    if (low < 0) return std::nullopt;
    if (a == '+') {
      bytes.push_back(static_cast<uint8_t>(low));
      continue;
    }
    const int high = hex_digit(a);
    if (high < 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return bytes;
}

std::string to_hex(const uint8_t* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // High nibble first, then low: the byte 0xAB gives "ab".
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0xF]);
  }
  return text;
}

std::optional<VersionTriple> parse_version(std::string_view text) {
  VersionTriple triple{};
  std::size_t part = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // A fourth part, an empty part or more than six digits fails. Six digits keep a part at most
    // 999999, well inside uint32_t. Example: "1..2" fails on its empty piece, and "1.2" fails
    // below with only two parts.
    if (part == 3 || piece.empty() || piece.size() > 6) return std::nullopt;
    uint32_t number = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    triple[part++] = number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (part != 3) return std::nullopt;
  return triple;
}

bool is_newer(std::string_view candidate, std::string_view current) {
  const auto a = parse_version(candidate);
  const auto b = parse_version(current);
  // std::array compares element by element, so 1.10.0 is newer than 1.9.9. If either side does not
  // parse, the answer is false.
  return a && b && *a > *b;
}

Result<Release> parse_signed_manifest(std::string_view manifest, std::string_view key_text) {
  ensure_sodium();
  const auto key = hex_decode(key_text);
  // The key must decode to the right byte count and to a curve point before any manifest byte is
  // looked at.
  if (!key || key->size() != crypto_sign_PUBLICKEYBYTES || !decodes_to_point(*key))
    return error("clé publique de mise à jour invalide");

  const auto envelope = read_envelope(manifest);
  if (!envelope) return error("manifeste illisible");

  const auto signature = hex_decode(envelope->signature);
  if (!signature || signature->size() != crypto_sign_BYTES) return error("signature du manifeste illisible");

  // libsodium's verifier is the strict form: S below the group order, R and the key not of
  // small order, the key canonical.
  const auto& payload = envelope->payload;
  // The signature covers the payload string exactly as the envelope held it, before it is parsed.
  // Any change of a byte, of spacing or of key order makes the check fail.
  if (crypto_sign_verify_detached(signature->data(), reinterpret_cast<const unsigned char*>(payload.data()),
                                  payload.size(), key->data()) != 0)
    return error("signature du manifeste invalide : mise à jour refusée");

  // The payload goes through the same strict reader, and only after it has been proven signed.
  auto release = read_release(payload);
  if (!release) return error("manifeste illisible");
  if (release->product != "Mardelion") return error("ce manifeste ne concerne pas Mardelion");
  if (!parse_version(release->version)) return error("numéro de version invalide");
  // Zero and anything above kPackageSizeLimit are refused, so every later read of the package has
  // a non-empty, bounded size.
  if (release->size < 1 || release->size > kPackageSizeLimit) return error("taille annoncée invalide");
  return std::move(*release);
}

}  // namespace mardelion
