# Read by cpack before it builds a package.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
  find_program(MARDELION_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT MARDELION_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps (paquet dpkg-dev) est introuvable : sans lui, les dépendances "
                        "du paquet sur les bibliothèques du programme manqueraient.")
  endif()
endif()

# The version packaged is the one the tree was last configured at: once CMakeLists.txt holds
# another, only a new build takes it up (and the changelog entry written for it), so that is
# what to do, not to add an entry for the version before.
if(CPACK_MARDELION_PROJECT_FILE)
  file(STRINGS "${CPACK_MARDELION_PROJECT_FILE}" project_line LIMIT_COUNT 1
       REGEX "^[ \t]*project\\(Mardelion[ \t]+VERSION[ \t]")
  if(project_line MATCHES "VERSION[ \t]+([^ \t)]+)" AND NOT CMAKE_MATCH_1 STREQUAL CPACK_PACKAGE_VERSION)
    message(FATAL_ERROR "Le paquet serait en version ${CPACK_PACKAGE_VERSION}, celle de la dernière construction "
                        "de ${CPACK_MARDELION_BUILD_DIR}, mais ${CPACK_MARDELION_PROJECT_FILE} est maintenant "
                        "en version ${CMAKE_MATCH_1} (project(Mardelion VERSION …)) : construisez de nouveau "
                        "(cmake --build ${CPACK_MARDELION_BUILD_DIR}) avant cpack.")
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
  # What goes into the package is the changelog compressed at build time, which cpack does not
  # make again: an entry added since then would be missing from it.
  execute_process(COMMAND "${CPACK_MARDELION_GZIP}" -dc "${CPACK_MARDELION_BUILT_CHANGELOG}"
                  OUTPUT_VARIABLE built RESULT_VARIABLE unpacked ERROR_QUIET)
  file(READ "${CPACK_MARDELION_CHANGELOG}" written)
  if(NOT unpacked EQUAL 0 OR NOT built STREQUAL written)
    message(FATAL_ERROR "Le journal des modifications du paquet (${CPACK_MARDELION_BUILT_CHANGELOG}) n'est pas "
                        "${CPACK_MARDELION_CHANGELOG} tel qu'il est : il date de la dernière construction. "
                        "Construisez de nouveau (cmake --build ${CPACK_MARDELION_BUILD_DIR}) avant cpack.")
  endif()
endif()
