# The Debian package (make package): CPack's DEB generator over the install rules above.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora-tui)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The velmora_tui developers")
set(VELMORA_PACKAGE_MAINTAINER "The velmora_tui developers <velmora-tui@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${VELMORA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "full-screen terminal installer for the Velmora dotfiles")
set(CPACK_PACKAGE_DESCRIPTION "velmora_tui installs, upgrades and updates a checkout of the Velmora\n\
dotfiles (a Hyprland configuration with waybar, rofi, kitty and friends)\n\
from a keyboard-driven form. It probes the machine, backs up every\n\
configuration directory it replaces, shows each step in a live log and can\n\
print a dry-run plan instead of changing anything.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the libraries the binary really links (dpkg-shlibdeps); git runs the
# repository update and sudo the privileged steps at run time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "git, sudo")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The static-pie program links ncurses in and names no shared library; the package says
# so to lintian (packaging/lintian-overrides).
if(VELMORA_STATIC_PIE)
    set(CPACK_INSTALL_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_overrides.cmake)
endif()

# Debian keeps a compressed changelog beside the copyright of every package.
configure_file(packaging/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
set(changelog_gz ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
    COMMAND gzip -9n -c ${PROJECT_BINARY_DIR}/changelog > ${changelog_gz}
    DEPENDS ${PROJECT_BINARY_DIR}/changelog
    COMMENT "Compressing the package changelog")
add_custom_target(velmora_changelog ALL DEPENDS ${changelog_gz})
install(FILES ${changelog_gz} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/velmora-tui)

include(CPack)
