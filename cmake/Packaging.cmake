# What an operator receives: the install rules, the Debian package and the
# Windows zip (CPack), and the documents made for them at configure time:
#   1. CHANGELOG.md's newest entry must name PROJECT_VERSION; its date dates
#      the manual page and the Debian changelog;
#   2. Linux: the manual page, the Debian changelog made from CHANGELOG.md and
#      the machine-readable copyright file made from LICENSE; the first two
#      gzipped at build time (target nolq-docs), as Debian wants them;
#   3. Windows: README.txt and THIRD-PARTY-NOTICES.txt with CRLF line ends,
#      and the version resource compiled into nolq-coder.exe;
#   4. install rules and CPack settings.

set(NOLQ_MAINTAINER "nolq-coder developers <maintainers@nolq-coder.invalid>")
set(NOLQ_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${CMAKE_SOURCE_DIR}/LICENSE)

# --- 1. The release's entry ---
file(READ ${CMAKE_SOURCE_DIR}/CHANGELOG.md NOLQ_CHANGELOG)
string(REGEX MATCH "\n## ([0-9]+\\.[0-9]+\\.[0-9]+) \\(([0-9]+)-([0-9]+)-([0-9]+)\\)" _
       "${NOLQ_CHANGELOG}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG.md: the newest entry is '${CMAKE_MATCH_1}', "
                      "the project version ${PROJECT_VERSION}")
endif()
set(NOLQ_RELEASE_DATE "${CMAKE_MATCH_2}-${CMAKE_MATCH_3}-${CMAKE_MATCH_4}")

# A date as RFC 5322 wants it in a Debian changelog: "Wed, 16 Dec 2026".
function(nolq_rfc_date out year month day)
  math(EXPR m "${month}")  # drops a leading zero
  math(EXPR d "${day}")
  # Sakamoto's weekday (0 = Sunday).
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR i "${m} - 1")
  list(GET offsets ${i} t)
  set(y ${year})
  if(m LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR w "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${t} + ${d}) % 7")
  set(days Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET days ${w} wd)
  list(GET months ${i} mn)
  set(${out} "${wd}, ${d} ${mn} ${year}" PARENT_SCOPE)
endfunction()

# CHANGELOG.md's entries in Debian's changelog format: "## V (DATE)" opens an
# entry, "- " a change, indented lines continue it; the rest is left out.
function(nolq_debian_changelog out)
  # List-safe text: CMake would split at semicolons.
  string(REPLACE ";" "<semicolon>" text "${NOLQ_CHANGELOG}")
  string(REPLACE "\n" ";" lines "${text}")
  set(result "")
  set(trailer "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^## ([0-9.]+) \\(([0-9]+)-([0-9]+)-([0-9]+)\\)$")
      set(version ${CMAKE_MATCH_1})
      nolq_rfc_date(date ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
      string(APPEND result "${trailer}${PROJECT_NAME} (${version}) unstable<semicolon> urgency=medium\n\n")
      set(trailer "\n -- ${NOLQ_MAINTAINER}  ${date} 12:00:00 +0000\n\n")
    elseif(trailer STREQUAL "")
      continue()
    elseif(line MATCHES "^- (.*)$")
      string(APPEND result "  * ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^  (.*)$")
      string(APPEND result "    ${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  string(APPEND result "${trailer}")
  string(REGEX REPLACE "\n\n$" "\n" result "${result}")
  string(REPLACE "<semicolon>" ";" result "${result}")
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# --- 2. Linux documents ---
if(NOT WIN32)
  set(NOLQ_DOCS_DIR ${CMAKE_BINARY_DIR}/docs)
  configure_file(${CMAKE_SOURCE_DIR}/docs/nolq-coder.1.in ${NOLQ_DOCS_DIR}/nolq-coder.1 @ONLY)

  nolq_debian_changelog(debian_changelog)
  file(WRITE ${NOLQ_DOCS_DIR}/changelog "${debian_changelog}")

  # The MIT licence is Debian's "Expat".
  file(READ ${CMAKE_SOURCE_DIR}/LICENSE license)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" _ "${license}")
  set(holder "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "^.*\n(Permission is hereby)" "\\1" terms "${license}")
  string(STRIP "${terms}" terms)
  string(REGEX REPLACE "\n\n" "\n.\n" terms "${terms}")
  string(REGEX REPLACE "\n" "\n " terms "${terms}")
  file(WRITE ${NOLQ_DOCS_DIR}/copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: ${PROJECT_NAME}\n"
    "Upstream-Contact: ${NOLQ_MAINTAINER}\n"
    "\n"
    "Files: *\n"
    "Copyright: ${holder}\n"
    "License: Expat\n"
    "Comment: The MIT License.\n"
    "\n"
    "License: Expat\n"
    " ${terms}\n")

  # gzip -n: no name or time stamp in the header, so the package is reproducible.
  find_program(NOLQ_GZIP gzip REQUIRED)
  set(NOLQ_GZIPPED ${NOLQ_DOCS_DIR}/gz/nolq-coder.1.gz ${NOLQ_DOCS_DIR}/gz/changelog.gz)
  add_custom_command(OUTPUT ${NOLQ_GZIPPED}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${NOLQ_DOCS_DIR}/gz
    COMMAND ${CMAKE_COMMAND} -E copy ${NOLQ_DOCS_DIR}/nolq-coder.1 ${NOLQ_DOCS_DIR}/changelog
            ${NOLQ_DOCS_DIR}/gz/
    COMMAND ${NOLQ_GZIP} -9nf ${NOLQ_DOCS_DIR}/gz/nolq-coder.1 ${NOLQ_DOCS_DIR}/gz/changelog
    DEPENDS ${NOLQ_DOCS_DIR}/nolq-coder.1 ${NOLQ_DOCS_DIR}/changelog
    VERBATIM)
  add_custom_target(nolq-docs ALL DEPENDS ${NOLQ_GZIPPED})
endif()

# --- 3. Windows documents and version resource ---
if(WIN32)
  # Set where the Deflate library is chosen (CMakeLists.txt).
  set(NOLQ_NOTICES ${NOLQ_PACKAGING_DIR}/windows/notices)
  if(NOLQ_DEFLATE_LIBRARY STREQUAL "isal")
    set(deflate_notice ${NOLQ_NOTICES}/isa-l.txt)
  elseif(NOLQ_DEFLATE_LIBRARY STREQUAL "zlib")
    set(deflate_notice ${NOLQ_NOTICES}/zlib.txt)
  else()
    message(FATAL_ERROR "NOLQ_DEFLATE_LIBRARY must be isal or zlib, not '${NOLQ_DEFLATE_LIBRARY}'")
  endif()
  set(notices "")
  foreach(part ${NOLQ_NOTICES}/header.txt ${deflate_notice} ${NOLQ_NOTICES}/mingw-w64-runtime.txt
               ${NOLQ_NOTICES}/winpthreads.txt ${NOLQ_NOTICES}/gcc-runtime.txt)
    file(READ ${part} text)
    string(APPEND notices "${text}\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${part})
  endforeach()
  string(REGEX REPLACE "\n+$" "\n" notices "${notices}")
  string(REPLACE "\n" "\r\n" notices "${notices}")
  file(WRITE ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt "${notices}")

  file(READ ${NOLQ_PACKAGING_DIR}/windows/README.txt readme)
  string(REPLACE "\n" "\r\n" readme "${readme}")
  file(WRITE ${CMAKE_BINARY_DIR}/README.txt "${readme}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${NOLQ_PACKAGING_DIR}/windows/README.txt)

  enable_language(RC)
  configure_file(${NOLQ_PACKAGING_DIR}/windows/nolq-coder.rc.in ${CMAKE_BINARY_DIR}/nolq-coder.rc @ONLY)
  target_sources(nolq-coder PRIVATE ${CMAKE_BINARY_DIR}/nolq-coder.rc)
endif()

# --- 4. Install rules and packages ---
# The tool, its documents and what a back-office developer needs (the
# protocol, the PHP sample back office and its data under examples/):
# bin/, share/man/man1/ and share/doc/nolq-coder/ (the Debian package), or
# side by side at the top of the Windows zip.
include(GNUInstallDirs)
set(NOLQ_EXAMPLES tools/backoffice/backoffice.php tools/backoffice/sample.json)
if(WIN32)
  install(TARGETS nolq-coder RUNTIME DESTINATION .)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt
                LICENSE SECURITY.md CHANGELOG.md docs/integration.md docs/protocol.md docs/log.md
          DESTINATION .)
  install(FILES ${NOLQ_EXAMPLES} DESTINATION examples)
else()
  install(TARGETS nolq-coder RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A stripped install (cmake --install --strip, CPack) also drops the
  # sections Debian's own packages drop (dh_strip).
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:nolq-coder>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
  install(FILES ${NOLQ_DOCS_DIR}/gz/nolq-coder.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${NOLQ_PACKAGING_DIR}/README.installed.md RENAME README.md
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES docs/integration.md docs/protocol.md docs/log.md SECURITY.md ${NOLQ_DOCS_DIR}/copyright
                ${NOLQ_DOCS_DIR}/gz/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${NOLQ_EXAMPLES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
endif()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "nolq-coder developers")
set(CPACK_PACKAGE_CONTACT "${NOLQ_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "label codes for a web back office: batches, lookups, check codes")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NOLQ_MAINTAINER}")
# The extended description; CPack puts the summary before it, a blank before
# each line and " ." for the empty one. Indented lines are shown as they stand.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "nolq-coder is started by a web back office, once per operation, to make
and look up the codes printed on product labels. From a launch token (the
back office's address and access token, and an output folder), an action
and its argument, it:
 - creates a batch: asks the back office for the batch's rule and code
   ranges, writes its max, mid and min codes (with check codes and scan
   URLs) into text files and packs them into one zip archive;
 - finds a code: turns a number or encode code back into its min code and
   looks it up at the back office;
 - verifies a code: returns its check code together with its lookup.

It answers with one line of JSON on standard output and logs to standard
error. See nolq-coder(1) and /usr/share/doc/nolq-coder/integration.md.")
# Runtime dependencies (libcurl, ISA-L, the C++ runtime) found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(WIN32)
  set(CPACK_SYSTEM_NAME win64)
endif()
include(CPack)
