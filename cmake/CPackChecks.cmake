# Run by cpack before it packages anything (CPACK_PROJECT_CONFIG_FILE).
# Without dpkg-shlibdeps CPack only prints a line and writes a package with
# no dependencies; that package must not be made.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(ZANQUIL_SHLIBDEPS dpkg-shlibdeps)
  find_program(ZANQUIL_FILE file)
  if(NOT ZANQUIL_SHLIBDEPS OR NOT ZANQUIL_FILE)
    message(FATAL_ERROR "The package's dependencies cannot be worked out without dpkg-shlibdeps and file:"
      " run scripts/deps.sh package (Debian packages dpkg-dev and file).")
  endif()
endif()
