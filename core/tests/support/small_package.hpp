#pragma once
// A real Debian package of a given version holding nothing but its control file, made with
// dpkg-deb: what the release checks read a package's own version from.

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "fixture_tree.hpp"
#include "platform/file_reader.hpp"

namespace mardelion::testing {

// The bytes of that package, built in `tree`. Without its Maintainer field, dpkg-deb still
// reads the package but warns of the field on its standard error.
inline std::string small_package(const FixtureTree& tree, const std::string& version, bool with_maintainer = true) {
  const auto source = tree.path("package-source-" + version);
  tree.write("package-source-" + version + "/DEBIAN/control",
             "Package: mardelion\nVersion: " + version + "\nArchitecture: amd64\n" +
                 (with_maintainer ? "Maintainer: Mardelion Publication <paquets@mardelion.org>\n" : "") +
                 "Description: paquet de test\n");
  const auto built = tree.path("package-" + version + ".deb");
  const std::string command = "dpkg-deb --root-owner-group -Zgzip --build '" + source.string() + "' '" +
                              built.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("dpkg-deb --build failed");
  return platform::read_file(built).value();
}

}  // namespace mardelion::testing
