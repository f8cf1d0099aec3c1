# Builds the Debian package of the build and checks what a user installs:
# the program exactly as built (set up, never stripped), its man page, the
# bash completion, and the package's relations.
#   cmake -DBUILD_DIR=<build> -DCPACK=<cpack> -DVERSION=<version> -DOUT=<empty dir> -P package_check.cmake
find_program(DPKG_DEB dpkg-deb)
if(NOT DPKG_DEB)
  message("SKIP: no dpkg-deb here")
  return()
endif()
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND "${CPACK}" -G DEB -B "${OUT}" --config "${BUILD_DIR}/CPackConfig.cmake"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed (${rc}):\n${out}${err}")
endif()
file(GLOB packages "${OUT}/quorven_*.deb")
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "not one quorven_VERSION_ARCH.deb in ${OUT}: ${packages}")
endif()
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(arch AND NOT packages MATCHES "/quorven_${VERSION}_${arch}\\.deb$")
  message(FATAL_ERROR "package named ${packages}, not quorven_${VERSION}_${arch}.deb")
endif()

execute_process(COMMAND "${DPKG_DEB}" -c ${packages} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
foreach(file ./usr/bin/quorven ./usr/share/man/man1/quorven.1
             ./usr/share/bash-completion/completions/quorven)
  string(REPLACE "." "\\." pattern "${file}")
  if(NOT listing MATCHES " ${pattern}\n")
    message(FATAL_ERROR "the package lacks ${file}:\n${listing}")
  endif()
endforeach()

execute_process(COMMAND "${DPKG_DEB}" -f ${packages} Depends OUTPUT_VARIABLE depends)
execute_process(COMMAND "${DPKG_DEB}" -f ${packages} Recommends OUTPUT_VARIABLE recommends)
if(NOT depends MATCHES "(^|, )mtools(,|\n|$)" OR NOT depends MATCHES "libc6")
  message(FATAL_ERROR "Depends is not mtools and the C library: ${depends}")
endif()
foreach(package qemu-utils qemu-system-common fuse3)
  if(NOT recommends MATCHES "(^|, )${package}(,|\n|$)")
    message(FATAL_ERROR "Recommends lacks ${package}: ${recommends}")
  endif()
endforeach()

# The packaged program is the built one, byte for byte, and starts.
execute_process(COMMAND "${DPKG_DEB}" -x ${packages} "${OUT}/root" RESULT_VARIABLE rc)
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUT}/root/usr/bin/quorven"
                        "${BUILD_DIR}/quorven" RESULT_VARIABLE differs)
if(NOT rc EQUAL 0 OR NOT differs EQUAL 0)
  message(FATAL_ERROR "the packaged program is not the program as built")
endif()
file(MAKE_DIRECTORY "${OUT}/drive/C")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=DOS_KEYS --unset=DOS_SCREEN
                        "DOS_DRIVE_C=${OUT}/drive/C" "HOME=${OUT}/drive" "XDG_DATA_HOME=${OUT}/drive"
                        "ASAN_OPTIONS=detect_leaks=0"
                        "${OUT}/root/usr/bin/quorven" --version
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err INPUT_FILE /dev/null)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^QUORVEN Version ")
  message(FATAL_ERROR "the packaged program's --version ended with ${rc}:\n${out}${err}")
endif()
