# Run by cpack on the staged files, before it packages them
# (CPACK_PRE_BUILD_SCRIPTS): the .comment section (compiler versions) is
# removed as dh_strip does.
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(f IN LISTS files)
  file(READ "${f}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    execute_process(COMMAND "${CPACK_ZANQUIL_OBJCOPY}" --remove-section=.comment --remove-section=.note "${f}"
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "objcopy failed on ${f}")
    endif()
  endif()
endforeach()
