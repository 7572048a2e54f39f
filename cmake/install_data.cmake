# Everything `make install` and the package put beside the program: the stylesheet, the
# manual page, the shell completions and the licence. Included from the top-level file.

# The stylesheet file; the program looks for it in ../share/velmora_tui/ relative to its
# own directory (nothing but programs goes into bin/).
install(FILES src/installer DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/velmora_tui)

# The manual pages velmora_tui(1) and velmora_tui-answers(5), from their scdoc sources,
# compressed as Debian expects.
find_program(SCDOC scdoc)
if(SCDOC)
    set(man_pages "")
    foreach(page velmora_tui.1 velmora_tui-answers.5)
        set(man_source ${PROJECT_SOURCE_DIR}/doc/${page}.scd)
        set(man_page ${PROJECT_BINARY_DIR}/${page}.gz)
        add_custom_command(OUTPUT ${man_page}
            COMMAND sh -c "\"$1\" < \"$2\" | gzip -9n > \"$3\"" sh ${SCDOC} ${man_source} ${man_page}
            DEPENDS ${man_source}
            COMMENT "Generating the manual page ${page}"
            VERBATIM)
        list(APPEND man_pages ${man_page})
        string(REGEX REPLACE ".*\\." "" section ${page})
        install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
    endforeach()
    add_custom_target(velmora_man ALL DEPENDS ${man_pages})
else()
    message(STATUS "scdoc not found: the manual pages are not built")
endif()

# Shell completions, each where its shell looks for them by default.
install(FILES completions/velmora_tui.bash
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        RENAME velmora_tui)
install(FILES completions/_velmora_tui DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/site-functions)
install(FILES completions/velmora_tui.fish
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d)

# The licence, in the machine-readable form Debian keeps for every package, and the README
# the manual pages and messages send users to.
install(FILES packaging/copyright README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/velmora-tui)
