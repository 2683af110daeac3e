# cmake --install lays the product out under the prefix:
#
#   lib/pdf2word/          the programs, the modules they load by name, the
#                          skin images and config.json: everything the
#                          programs look for beside their executable
#   bin/pdf2word           link to lib/pdf2word/pdf2word (on the PATH)
#   bin/pdf2word-cli       link to lib/pdf2word/pdf2word-cli
#   share/applications/pdf2word.desktop       "Open with" for PDF files
#   share/icons/hicolor/*/apps/pdf2word.*     the application icon
include(GNUInstallDirs)
# A fixed lib/pdf2word (not a multiarch folder): bin/ links to it.
set(P2W_INSTALL_PKGDIR lib/pdf2word)

set(_p2w_programs pdf2word pdf2word-cli localcloud)
set(_p2w_modules ZVLogEx ZVCommon dr GF Riched20)
foreach(target ${_p2w_programs} ${_p2w_modules})
  if(NOT TARGET ${target})
    message(FATAL_ERROR "install: target ${target} is not built")
  endif()
endforeach()
# The layer's shared library, which programs and modules link, is found
# beside them.
foreach(target platform ${_p2w_programs} ${_p2w_modules})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
endforeach()
install(TARGETS ${_p2w_programs} RUNTIME DESTINATION ${P2W_INSTALL_PKGDIR})
install(TARGETS platform ${_p2w_modules} LIBRARY DESTINATION ${P2W_INSTALL_PKGDIR})
install(DIRECTORY ${P2W_BIN_DIR}/images/ DESTINATION ${P2W_INSTALL_PKGDIR}/images FILES_MATCHING PATTERN "*.png")
install(FILES ${P2W_BIN_DIR}/config.json DESTINATION ${P2W_INSTALL_PKGDIR})

# bin/: relative links, so the tree can be moved as a whole.
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  foreach(program pdf2word pdf2word-cli)
    file(CREATE_LINK ../${P2W_INSTALL_PKGDIR}/\${program}
         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\" SYMBOLIC)
  endforeach()
")

install(FILES ${CMAKE_SOURCE_DIR}/app/assets/pdf2word.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${CMAKE_BINARY_DIR}/hicolor/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${CMAKE_SOURCE_DIR}/app/assets/skin/pdf2word.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
