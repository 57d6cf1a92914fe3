# Read by cpack before it builds a package.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
  find_program(MARDELION_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT MARDELION_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps (paquet dpkg-dev) est introuvable : sans lui, les dépendances "
                        "du paquet sur les bibliothèques du programme manqueraient.")
  endif()
endif()

# The package's changelog must open with an entry for the version it is built at: a release
# whose version was changed in one place and not the other is refused here, not found later.
if(CPACK_MARDELION_CHANGELOG)
  file(STRINGS "${CPACK_MARDELION_CHANGELOG}" latest LIMIT_COUNT 1)
  set(changelog_version "")
  set(entry "n'est pas une entrée « mardelion (VERSION) »")
  if(latest MATCHES "^mardelion \\(([^)]*)\\)")
    set(changelog_version "${CMAKE_MATCH_1}")
    set(entry "est pour la version ${changelog_version}")
  endif()
  if(NOT changelog_version STREQUAL CPACK_PACKAGE_VERSION)
    message(FATAL_ERROR "Le paquet est construit en version ${CPACK_PACKAGE_VERSION} (project(Mardelion VERSION …) "
                        "dans CMakeLists.txt), mais la première entrée de ${CPACK_MARDELION_CHANGELOG} ${entry} : "
                        "ajoutez-y en tête une entrée « mardelion (${CPACK_PACKAGE_VERSION}) ».")
  endif()
endif()
