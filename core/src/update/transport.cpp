/*
 * Fetches the signed manifest, the package and its publisher signature from the update service
 * through libcurl. Every request goes through http_get, which uses a fresh easy handle per call,
 * allows HTTPS only, follows no redirects, and bounds each transfer by size, stall time and an
 * overall deadline. check_for_update verifies the manifest before comparing versions.
 * download_update settles the folder first, checks the package in memory, writes the three files
 * with mode 0600 and checks the publisher signature last.
 */
#include "update/transport.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/temp_folder.hpp"
#include "platform/files.hpp"
#include "platform/privileges.hpp"
#include "platform/process_control.hpp"
#include "update/stages.hpp"

#ifndef MARDELION_UPDATE_HOST
#error "MARDELION_UPDATE_HOST must be set by the build"
#endif

namespace mardelion {

// Fixed at build time; the #error above stops any build that leaves it unset.
const char* const kUpdateHost = MARDELION_UPDATE_HOST;

namespace {

constexpr long kConnectTimeoutMs = 10000;
// Paired with a low-speed limit of 1 byte per second, so a transfer that stays below that rate for
// 60 s is ended.
constexpr long kReceiveStallSeconds = 60;  // no byte for this long ends the transfer
constexpr std::chrono::milliseconds kManifestDeadline{60'000};
// 30 × 60 000 ms = 1 800 000 ms, half an hour for the package; the manifest and the signature use
// the one-minute deadline.
constexpr std::chrono::milliseconds kPackageDeadline{30 * 60'000};

// Initialises libcurl once per process, whichever thread calls first; if that fails, nothing can
// be fetched, so the process ends at once with _Exit.
void ensure_curl() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      std::fputs("bibliothèque HTTPS indisponible\n", stderr);
      std::_Exit(EXIT_FAILURE);
    }
  });
}

// The transfer's failure in the user's language; the library's own words for the rare rest.
std::string curl_text(CURLcode code) {
  // Codes not listed fall back to curl's own text, followed by the numeric code.
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return "nom d'hôte introuvable";
    case CURLE_COULDNT_RESOLVE_PROXY: return "nom du proxy introuvable";
    case CURLE_COULDNT_CONNECT: return "connexion refusée ou impossible";
    case CURLE_OPERATION_TIMEDOUT: return "délai dépassé";
    case CURLE_PEER_FAILED_VERIFICATION: return "certificat du serveur refusé";
    case CURLE_SSL_CONNECT_ERROR: return "échec de la négociation TLS";
    case CURLE_SSL_CACERT_BADFILE: return "magasin de certificats illisible";
    case CURLE_SEND_ERROR: return "échec de l'envoi";
    case CURLE_RECV_ERROR: return "échec de la réception";
    case CURLE_GOT_NOTHING: return "réponse vide";
    case CURLE_PARTIAL_FILE: return "réponse incomplète";
    case CURLE_UNSUPPORTED_PROTOCOL: return "protocole refusé (HTTPS seulement)";
    default: return fmt::format("{} (curl {})", curl_easy_strerror(code), static_cast<int>(code));
  }
}

// State shared by http_get and receive for one transfer. stop records why receive refused bytes,
// because curl only reports that the write callback failed.
struct Transfer {
  CURL* handle = nullptr;
  uint64_t limit = 0;
  std::string body;
  long status = 0;
  enum class Stop { None, Status, TooLarge } stop = Stop::None;
};

// The status is looked at before any byte of the body is kept, so a refusal with a large body
// reads as the refusal, not as a body too large.
size_t receive(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // The status is read on the first chunk and cached for the later ones.
  if (t->status == 0) curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &t->status);
  if (t->status != 200) {
    t->stop = Transfer::Stop::Status;
    return 0;
  }
  // Example: with limit 100 and 90 bytes kept, a 20-byte chunk gives 110 > 100, so none of it is
  // kept. Returning fewer bytes than offered makes curl abort the transfer.
  if (t->body.size() + n > t->limit) {
    t->stop = Transfer::Stop::TooLarge;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Why a download folder is refused: the file layer's text; run as root, with what to do, since
// root writes the package only where no other user could change the way to it, or lead what it
// writes elsewhere.
std::string download_folder_refused(const std::string& why) {
  if (!platform::is_admin()) return why;
  return fmt::format(
      "la mise à jour n'est pas téléchargée : {}. L'administrateur n'y écrit pas, car un autre utilisateur pourrait "
      "remplacer ce dossier ou mener ailleurs ce qui y est écrit. Rendez-le à root sans droit d'écriture pour les "
      "autres (chown root, chmod go-w), ou supprimez-le, puis relancez la mise à jour",
      why);
}

}  // namespace

std::string update_download_page() { return fmt::format("https://{}/", kUpdateHost); }

UpdateClient::UpdateClient()
    : authority_(kUpdateHost),
      manifest_deadline_(kManifestDeadline),
      package_deadline_(kPackageDeadline),
      key_(UPDATE_PUBLIC_KEY) {}

UpdateClient::UpdateClient(TestEndpoint endpoint)
    : authority_(std::move(endpoint.authority)),
      ca_file_(std::move(endpoint.ca_file)),
      manifest_deadline_(endpoint.deadline),
      package_deadline_(endpoint.deadline),
      key_(std::move(endpoint.key)),
      download_folder_(std::move(endpoint.download_folder)) {}

Result<std::string> UpdateClient::http_get(std::string_view path, uint64_t limit,
                                           std::optional<std::chrono::milliseconds> deadline) const {
  ensure_curl();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return error("bibliothèque HTTPS indisponible");
  CURL* h = handle.get();
  const std::string url = fmt::format("https://{}{}", authority_, path);
  // No cached copy from a proxy on the way.
  std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Cache-Control: no-cache"));
  Transfer t;
  t.handle = h;
  t.limit = limit;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Only https is allowed, for the request and for any redirect. Since redirects are not followed,
  // a 3xx answer ends as a status refusal.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Mardelion-update");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kReceiveStallSeconds);
  // Without an explicit deadline the manifest's applies, so the signature download also gets 60 s.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(deadline.value_or(manifest_deadline_).count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, receive);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  const CURLcode code = curl_easy_perform(h);
  // Checked before the curl code, because a refusal from receive makes curl report a write error;
  // the reason recorded by receive is the one to show.
  if (t.stop == Transfer::Stop::Status) return error(fmt::format("le serveur de mise à jour a répondu {}", t.status));
  if (t.stop == Transfer::Stop::TooLarge) return error("réponse trop volumineuse");
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // A status of 0 means no response arrived, and a non-200 status names the server's answer.
  // Otherwise the body was cut off after a 200.
  if (code != CURLE_OK) {
    if (status == 0) return error(fmt::format("serveur de mise à jour injoignable : {}", curl_text(code)));
    if (status != 200) return error(fmt::format("le serveur de mise à jour a répondu {}", status));
    return error(fmt::format("téléchargement interrompu : {}", curl_text(code)));
  }
  // A non-200 answer with an empty body never reaches receive, so the status is checked again
  // here. A 200 with an empty body returns an empty string.
  if (status != 200) return error(fmt::format("le serveur de mise à jour a répondu {}", status));
  return std::move(t.body);
}

Result<std::optional<OfferedRelease>> UpdateClient::check_for_update(std::string_view running_version) const {
  auto body = http_get("/version.json", kManifestLimit);
  if (!body) return error(body.error());
  auto release = parse_signed_manifest(*body, key_);
  if (!release) return error(release.error());
  // A release that is not newer is no error; it gives an empty optional.
  if (!is_newer(release->version, running_version)) return std::optional<OfferedRelease>();
  // The exact body is kept so that the later stages can check the same signed bytes again.
  return std::optional<OfferedRelease>(OfferedRelease{std::move(*release), std::move(*body)});
}

Result<DownloadedRelease> UpdateClient::download_update(const Release& release, std::string_view manifest) const {
  // Where the files go is settled before anything is downloaded.
  std::filesystem::path folder = download_folder_;
  if (folder.empty()) {
    auto temp = platform::private_temp_folder();
    if (!temp) return error(download_folder_refused(temp.error()));
    folder = *temp / "update";
  }
  // The folder is made and checked before any download, so nothing is fetched for a folder that
  // cannot take it.
  if (Status made = platform::ensure_private_folder(folder); !made) return error(download_folder_refused(made.error()));

  const std::string name = package_file_name(release.version);
  // The declared size is the byte limit, so a longer package stops as too large before any digest
  // work.
  auto package = http_get("/" + name, release.size, package_deadline_);
  if (!package) return error(package.error());
  if (Status checked = verify_installer_bytes(*package, release); !checked) return error(checked.error());
  auto signature = http_get("/" + name + ".p7s", kSignatureLimit);
  if (!signature) return error(signature.error());

  DownloadedRelease saved{folder / "version.json", folder / name};
  if (Status w = platform::write_file_replacing(saved.manifest, manifest, 0600); !w) return error(w.error());
  if (Status w = platform::write_file_replacing(saved.package, *package, 0600); !w) return error(w.error());
  if (Status w = platform::write_file_replacing(signature_path(saved.package), *signature, 0600); !w) return error(w.error());
  // Both files stay after a refusal; the next download replaces them.
  if (Status signed_by = check_publisher_signature(saved.package, *package, TrustAnchors{ca_file_}); !signed_by)
    return error(signed_by.error());
  return saved;
}

}  // namespace mardelion
