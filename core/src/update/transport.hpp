#pragma once
// The one remote party: the update service, over HTTPS only, plain GETs, redirects never
// followed, every answer bounded in size and time. What is believed is decided by the manifest
// signature, the package's size and digest and the publisher's signature, never by the network.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "result.hpp"
#include "update/manifest.hpp"
#include "update/publisher.hpp"

namespace mardelion {

// The update service's host, fixed when the program is built.
extern const char* const kUpdateHost;

// "https://<host>/": where the packages can be fetched by hand.
std::string update_download_page();

struct OfferedRelease {
  Release release;
  std::string manifest;  // the exact signed bytes it came from
};

struct DownloadedRelease {
  std::filesystem::path manifest;
  std::filesystem::path package;  // its publisher signature lies beside it (".p7s")
};

class UpdateClient {
 public:
  // The program's client: the built-in host on port 443, the system's trust store.
  UpdateClient();

  // For tests only: another host ("127.0.0.1:port"), the certificate file of the test's own
  // authority, a shorter overall deadline per transfer, and the manifest's key.
  struct TestEndpoint {
    std::string authority;
    std::filesystem::path ca_file;
    std::chrono::milliseconds deadline;
    std::string key;
    std::filesystem::path download_folder;
  };
  explicit UpdateClient(TestEndpoint endpoint);

  // One bounded GET of `path` (starting with "/"): the whole body, or an error text.
  Result<std::string> http_get(std::string_view path, uint64_t limit,
                               std::optional<std::chrono::milliseconds> deadline = std::nullopt) const;

  // A newer, correctly signed release, nothing when none is newer, or an error text.
  Result<std::optional<OfferedRelease>> check_for_update(std::string_view running_version) const;

  // Fetches the package and its signature, checks them fully and saves them with the manifest
  // in the user's private temporary folder, under "update". That folder is made and checked
  // first: a refusal is the file layer's text, and run as root it says what to do as well.
  Result<DownloadedRelease> download_update(const Release& release, std::string_view manifest) const;

 private:
  std::string authority_;
  std::filesystem::path ca_file_;  // empty: the system's store
  std::chrono::milliseconds manifest_deadline_;
  std::chrono::milliseconds package_deadline_;
  std::string key_;
  std::filesystem::path download_folder_;  // empty: the private temporary folder's "update"
};

}  // namespace mardelion
