# Everything `make install` and the package put beside the program: the stylesheet, the
# manual page, the shell completions and the licence. Included from the top-level file.

# The stylesheet file; the program looks for it in ../share/velmora_tui/ relative to its
# own directory (nothing but programs goes into bin/).
install(FILES src/installer DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/velmora_tui)

# The manual page velmora_tui(1), from its scdoc source, compressed as Debian expects.
find_program(SCDOC scdoc)
if(SCDOC)
    set(man_source ${PROJECT_SOURCE_DIR}/doc/velmora_tui.1.scd)
    set(man_page ${PROJECT_BINARY_DIR}/velmora_tui.1.gz)
    add_custom_command(OUTPUT ${man_page}
        COMMAND sh -c "\"$1\" < \"$2\" | gzip -9n > \"$3\"" sh ${SCDOC} ${man_source} ${man_page}
        DEPENDS ${man_source}
        COMMENT "Generating the manual page velmora_tui.1"
        VERBATIM)
    add_custom_target(velmora_man ALL DEPENDS ${man_page})
    install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
    message(STATUS "scdoc not found: the manual page is not built")
endif()

# Shell completions, each where its shell looks for them by default.
install(FILES completions/velmora_tui.bash
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        RENAME velmora_tui)
install(FILES completions/_velmora_tui DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/site-functions)
install(FILES completions/velmora_tui.fish
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d)

# The licence, in the machine-readable form Debian keeps for every package.
install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/velmora-tui)
