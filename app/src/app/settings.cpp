#include "app/settings.hpp"

#include <array>
#include <bitset>
#include <nlohmann/json.hpp>

#include "text/utf8.hpp"

namespace mardelion {
namespace {

using json = nlohmann::json;

enum class Field : int {
  LanEnabled,
  LanPort,
  LanRequireCode,
  LanCode,
  LanShowProcesses,
  LanTokens,
  CloseToTray,
  AlwaysOnTop,
  IntervalMs,
  Ignored,
  GroupProcesses,
  CheckUpdates,
  Count,
  Unknown,
};

constexpr int kFieldCount = static_cast<int>(Field::Count);

constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "lan_enabled",   "lan_port",      "lan_require_code", "lan_code",
    "lan_show_processes", "lan_tokens", "close_to_tray",  "always_on_top",
    "interval_ms",   "ignored",       "group_processes",  "check_updates",
};

// Deeper nesting than this, even inside a value that is skipped, refuses the file.
constexpr int kMaxDepth = 128;

Field field_named(std::string_view key) {
  for (int i = 0; i < kFieldCount; ++i) {
    if (kFieldNames[static_cast<size_t>(i)] == key) return static_cast<Field>(i);
  }
  return Field::Unknown;
}

bool* bool_field(Settings& s, Field f) {
  switch (f) {
    case Field::LanEnabled: return &s.lan_enabled;
    case Field::LanRequireCode: return &s.lan_require_code;
    case Field::LanShowProcesses: return &s.lan_show_processes;
    case Field::CloseToTray: return &s.close_to_tray;
    case Field::AlwaysOnTop: return &s.always_on_top;
    case Field::GroupProcesses: return &s.group_processes;
    case Field::CheckUpdates: return &s.check_updates;
    default: return nullptr;
  }
}

std::vector<std::string>* list_field(Settings& s, Field f) {
  if (f == Field::LanTokens) return &s.lan_tokens;
  if (f == Field::Ignored) return &s.ignored;
  return nullptr;
}

// Event reader that fills a Settings and refuses anything that does not fit it exactly.
class SettingsReader final : public json::json_sax_t {
 public:
  Settings settings;

  bool null() override { return scalar_refused(); }

  bool boolean(bool value) override {
    Field f;
    if (!begin_scalar(f)) return false;
    if (skipping_ || f == Field::Unknown) return true;
    bool* target = bool_field(settings, f);
    if (!target) return false;
    *target = value;
    return true;
  }

  bool number_integer(number_integer_t value) override {
    // The lexer reports only signed-looking numbers here; "-0" is the one that fits.
    if (value < 0) return scalar_refused();
    return number_unsigned(static_cast<number_unsigned_t>(value));
  }

  bool number_unsigned(number_unsigned_t value) override {
    Field f;
    if (!begin_scalar(f)) return false;
    if (skipping_ || f == Field::Unknown) return true;
    if (f == Field::LanPort && value <= 65535) {
      settings.lan_port = static_cast<uint16_t>(value);
      return true;
    }
    if (f == Field::IntervalMs) {
      settings.interval_ms = value;
      return true;
    }
    return false;
  }

  // A fraction, an exponent or an integer too large for 64 bits: never a valid field value.
  bool number_float(number_float_t, const string_t&) override { return scalar_refused(); }

  bool string(string_t& value) override {
    if (skipping_) return true;
    if (in_list_) {
      // Names are composed where they are read; an earlier release stored them as they came,
      // accents apart from their letters too, and those entries must keep matching.
      if (list_ == &settings.ignored) make_valid_utf8_in_place(value);
      list_->push_back(std::move(value));
      return true;
    }
    Field f;
    if (!begin_scalar(f)) return false;
    if (skipping_ || f == Field::Unknown) return true;
    if (f != Field::LanCode) return false;
    settings.lan_code = std::move(value);
    return true;
  }

  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return start_container(false); }
  bool start_array(std::size_t) override { return start_container(true); }
  bool end_object() override { return end_container(); }
  bool end_array() override { return end_container(); }

  bool key(string_t& key) override {
    if (skipping_) return true;
    current_ = field_named(key);
    if (current_ == Field::Unknown) return true;
    const auto index = static_cast<size_t>(current_);
    if (seen_[index]) return false;
    seen_[index] = true;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Which field the next value at depth 1 belongs to. False when there is no room for it
  // (a top-level scalar, or a thirteenth value of the array form).
  bool next_field(Field& f) {
    if (depth_ != 1) return false;
    if (!array_form_) {
      f = current_;
      return true;
    }
    if (array_index_ >= kFieldCount) return false;
    f = static_cast<Field>(array_index_++);
    return true;
  }

  bool begin_scalar(Field& f) {
    if (skipping_) return true;
    if (in_list_) return false;  // a list holds only strings
    return next_field(f);
  }

  bool scalar_refused() {
    if (skipping_) return true;
    Field f;
    if (in_list_ || !next_field(f)) return false;
    return f == Field::Unknown;
  }

  bool start_container(bool is_array) {
    if (++depth_ > kMaxDepth) return false;
    if (skipping_) return true;
    if (in_list_) return false;
    if (depth_ == 1) {
      array_form_ = is_array;
      return true;
    }
    Field f;
    --depth_;
    const bool placed = next_field(f);
    ++depth_;
    if (!placed) return false;
    if (f == Field::Unknown) {
      skipping_ = true;
      skip_depth_ = depth_;
      return true;
    }
    std::vector<std::string>* list = list_field(settings, f);
    if (!is_array || !list) return false;
    list->clear();
    list_ = list;
    in_list_ = true;
    return true;
  }

  bool end_container() {
    if (skipping_ && depth_ == skip_depth_) skipping_ = false;
    else if (in_list_ && depth_ == 2) in_list_ = false;
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool array_form_ = false;
  int array_index_ = 0;
  Field current_ = Field::Unknown;
  std::bitset<kFieldCount> seen_;
  bool skipping_ = false;
  int skip_depth_ = 0;
  bool in_list_ = false;
  std::vector<std::string>* list_ = nullptr;
};

}  // namespace

Result<Settings> deserialize_settings(std::string_view bytes) {
  // The JSON library would skip a byte-order mark silently; the file format has none.
  if (bytes.starts_with("\xEF\xBB\xBF")) return error("struct Settings: marque d'ordre des octets");
  SettingsReader reader;
  const bool parsed = json::sax_parse(bytes.begin(), bytes.end(), &reader, json::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  if (!parsed) return error("struct Settings: contenu invalide");
  return std::move(reader.settings);
}

std::string serialize_settings(const Settings& s) {
  nlohmann::ordered_json j;
  j["lan_enabled"] = s.lan_enabled;
  j["lan_port"] = s.lan_port;
  j["lan_require_code"] = s.lan_require_code;
  j["lan_code"] = s.lan_code;
  j["lan_show_processes"] = s.lan_show_processes;
  j["lan_tokens"] = s.lan_tokens;
  j["close_to_tray"] = s.close_to_tray;
  j["always_on_top"] = s.always_on_top;
  j["interval_ms"] = s.interval_ms;
  j["ignored"] = s.ignored;
  j["group_processes"] = s.group_processes;
  j["check_updates"] = s.check_updates;
  // Texts are valid UTF-8 by construction; a stray byte becomes U+FFFD rather than an error.
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace mardelion
