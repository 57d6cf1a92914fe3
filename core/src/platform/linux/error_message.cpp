#include "platform/error_message.hpp"

#include <locale.h>
#include <string.h>

#include <cstring>

namespace mardelion::platform {
namespace {

locale_t open_locale(const char* name) {
  locale_t l = ::newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
  // A locale named in the environment but not installed: fall back to untranslated messages.
  if (!l) l = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return l;
}

// Made once and kept for the whole run: shared, never changed after creation.
locale_t user_locale() {
  static const locale_t locale = open_locale("");
  return locale;
}

}  // namespace

std::optional<std::string> system_error_message(int code, const char* locale_name) {
  if (!::strerrordesc_np(code)) return std::nullopt;  // no entry in the system's table
  const bool user = !locale_name || !*locale_name;
  const locale_t locale = user ? user_locale() : open_locale(locale_name);
  if (!locale) return std::nullopt;
  std::string text = ::strerror_l(code, locale);
  if (!user) ::freelocale(locale);
  return text;
}

}  // namespace mardelion::platform
