# What `cmake --install` puts where, and the Debian package made from it.

set(ZANQUIL_MAINTAINER "Zanquil maintainers <zanquil@example.org>" CACHE STRING
  "Maintainer named in the Debian package and its changelog")
# Directories as Debian expects them, whatever the umask of the one installing.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(ZANQUIL_GENERATED ${CMAKE_BINARY_DIR}/generated)
set(ZANQUIL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/zanquil)

# Manual pages and the changelog, compressed the way Debian installs them
# (-n leaves out the time stamp, so that rebuilds give the same bytes).
function(zanquil_gzip_file input output)
  add_custom_command(OUTPUT ${output}
    COMMAND gzip -9nc ${input} > ${output}
    DEPENDS ${input}
    VERBATIM)
endfunction()

set(ZANQUIL_MAN_PAGES zanquil-compose)
if(ZANQUIL_BUILD_GUI)
  list(APPEND ZANQUIL_MAN_PAGES zanquil)
endif()
set(ZANQUIL_COMPRESSED)
foreach(page IN LISTS ZANQUIL_MAN_PAGES)
  configure_file(${CMAKE_SOURCE_DIR}/man/${page}.1.in ${ZANQUIL_GENERATED}/${page}.1 @ONLY)
  zanquil_gzip_file(${ZANQUIL_GENERATED}/${page}.1 ${ZANQUIL_GENERATED}/${page}.1.gz)
  list(APPEND ZANQUIL_COMPRESSED ${ZANQUIL_GENERATED}/${page}.1.gz)
  install(FILES ${ZANQUIL_GENERATED}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${ZANQUIL_GENERATED}/changelog @ONLY)
zanquil_gzip_file(${ZANQUIL_GENERATED}/changelog ${ZANQUIL_GENERATED}/changelog.gz)
list(APPEND ZANQUIL_COMPRESSED ${ZANQUIL_GENERATED}/changelog.gz)
install(FILES ${ZANQUIL_GENERATED}/changelog.gz DESTINATION ${ZANQUIL_DOC_DIR})
# Who holds the copyright, and that no licence has been granted yet; where
# Debian looks for it, uncompressed.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${ZANQUIL_DOC_DIR})
add_custom_target(zanquil_compressed_docs ALL DEPENDS ${ZANQUIL_COMPRESSED})

if(ZANQUIL_BUILD_GUI)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/zanquil.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  foreach(size 16 32 48 64 128 256)
    install(FILES ${CMAKE_SOURCE_DIR}/resources/icon-${size}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME zanquil.png)
  endforeach()
  configure_file(${CMAKE_SOURCE_DIR}/resources/zanquil.metainfo.xml.in
    ${ZANQUIL_GENERATED}/${ZANQUIL_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${ZANQUIL_GENERATED}/${ZANQUIL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

# cpack -G DEB in the build folder makes the package from what is built
# there. Its library dependencies are read from the binaries by
# dpkg-shlibdeps; a package without them is an error (cmake/DebCheck.cmake).
set(CPACK_PACKAGE_NAME zanquil)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zanquil")
set(CPACK_PACKAGE_CONTACT "${ZANQUIL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "picture on a coloured background, saved as JPEG")
set(CPACK_PACKAGE_DESCRIPTION
  "Zanquil imports one picture (PNG, JPEG, BMP, TIFF, icon, EMF or WMF), puts
it at its own size on one of 50 named colours with a band of the colour
65 rows high above it, shows a preview and saves the result as a JPEG file.
The command line tool zanquil-compose does the same for one picture or for
a batch of pictures.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's font, its Chinese captions (any CJK font; WenQuanYi Micro Hei
# is 5 MB against Noto CJK's 91), Qt's dialog texts and the fonts that stand
# in for the ones metafiles name: without them it still runs.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "fonts-wine, fonts-noto-cjk | fonts-wqy-microhei, qt6-translations-l10n, fonts-liberation2, fonts-crosextra-carlito, fonts-crosextra-caladea, fonts-symbola")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackChecks.cmake)
set(CPACK_ZANQUIL_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebStaging.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebCheck.cmake)
include(CPack)
