# Installs the build into a fresh prefix and checks what a user gets: the
# program, which starts and gives its version line, and the man page.
#   cmake -DBUILD_DIR=<build> -DPREFIX=<empty dir> -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed (${rc}):\n${out}${err}")
endif()

set(program "${PREFIX}/bin/quorven")
set(page "${PREFIX}/share/man/man1/quorven.1")
foreach(file "${program}" "${page}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

file(STRINGS "${page}" heading REGEX "^\\.TH QUORVEN 1")
file(STRINGS "${page}" sections REGEX "^\\.SH ")
list(LENGTH sections section_count)
file(STRINGS "${page}" exit_status REGEX "^\\.SH \"EXIT STATUS\"")
file(STRINGS "${page}" exit_codes REGEX "^\\.B [0-9]+$")
list(LENGTH exit_codes exit_code_count)
if(NOT exit_status OR exit_code_count LESS 14)
  message(FATAL_ERROR "the man page lacks its EXIT STATUS section with every code")
endif()
if(NOT heading OR section_count LESS 4)
  message(FATAL_ERROR "the man page lacks its heading or sections: ${heading} ${sections}")
endif()

# The installed program in a private drive: .C. writes the version line and
# ends with 255.
set(drive "${PREFIX}/drive")
file(MAKE_DIRECTORY "${drive}/C" "${drive}/home")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=DOS_KEYS --unset=DOS_SCREEN
                        "DOS_DRIVE_C=${drive}/C" "HOME=${drive}/home" "XDG_DATA_HOME=${drive}/home"
                        "ASAN_OPTIONS=detect_leaks=0"
                        "${program}" .C.
                WORKING_DIRECTORY "${drive}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err INPUT_FILE /dev/null)
if(NOT rc EQUAL 255)
  message(FATAL_ERROR "installed quorven .C. ended with ${rc}, not 255:\n${out}${err}")
endif()
if(NOT out MATCHES "QUORVEN  V\\. [^\n]* - start-up configuration manager")
  message(FATAL_ERROR "no version line from the installed program:\n${out}")
endif()
