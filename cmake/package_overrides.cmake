# Run by CPack while it stages the package (CPACK_INSTALL_SCRIPTS): the package's lintian
# overrides, which make install has no use for.
file(INSTALL "${CMAKE_CURRENT_LIST_DIR}/../packaging/lintian-overrides"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/share/lintian/overrides"
     RENAME velmora-tui
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
