#include "platform/error_message.hpp"

#include <locale.h>
#include <string.h>

#include <cstring>

namespace mardelion::platform {
namespace {

locale_t try_locale(const char* name) { return ::newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0)); }

// A locale that is named but not installed falls back to untranslated messages.
locale_t named_or_c(const char* name) {
  locale_t l = try_locale(name);
  if (!l) l = try_locale("C");
  return l;
}

// Made once and kept for the whole run: shared, never changed after creation. The whole
// interface is French, so a French system message reads right inside its sentences even when
// the user's own locale is another.
locale_t interface_locale() {
  static const locale_t locale = [] {
    locale_t l = try_locale(kInterfaceLocale);
    if (!l) l = named_or_c("");  // the user's locale from the environment
    return l;
  }();
  return locale;
}

}  // namespace

std::optional<std::string> system_error_message(int code, const char* locale_name) {
  if (!::strerrordesc_np(code)) return std::nullopt;  // no entry in the system's table
  const bool shared = !locale_name || !*locale_name;
  const locale_t locale = shared ? interface_locale() : named_or_c(locale_name);
  if (!locale) return std::nullopt;
  std::string text = ::strerror_l(code, locale);
  if (!shared) ::freelocale(locale);
  return text;
}

}  // namespace mardelion::platform
