# Read by cpack before it builds a package.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
  find_program(MARDELION_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT MARDELION_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps (paquet dpkg-dev) est introuvable : sans lui, les dépendances "
                        "du paquet sur les bibliothèques du programme manqueraient.")
  endif()
endif()
