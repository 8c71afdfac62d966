# Run by cpack on each package it made (CPACK_POST_BUILD_SCRIPTS): a package
# whose library dependencies were not worked out is an error, not a package.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  execute_process(COMMAND dpkg-deb --field "${deb}" Depends
    OUTPUT_VARIABLE depends OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT depends MATCHES "libc6")
    file(REMOVE "${deb}")
    message(FATAL_ERROR "${deb} has no library dependencies (Depends: \"${depends}\"); removed it.")
  endif()
endforeach()
