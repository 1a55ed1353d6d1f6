# The update key a build trusts. The default is the stand-in's test key, whose secret half is in
# the repository (tools/stand-in/keys): a copy trusting it installs anything signed by anyone. So
# only a developer build (with the test probe) may keep it; every other build, and with it every
# package, must name a real key, and is refused here with the test key or with no key at all.
#
# Included from the top CMakeLists.txt; also runs on its own for tests:
#   cmake -DKOVRIX_TEST_PROBE=OFF -DKOVRIX_UPDATE_PUBKEY=<value> -P cmake/update-key.cmake

set(_kovrix_test_pub "${CMAKE_CURRENT_LIST_DIR}/../tools/stand-in/keys/update.pub")

# The key line ("RW" and 54 more base64 characters) of a configured key: the line itself, or the
# second line of a whole public key file given as base64. Empty when it is neither.
function(kovrix_update_key_line value out_var)
  string(STRIP "${value}" value)
  set(line "")
  if(value MATCHES "^RW[A-Za-z0-9+/]+$")
    set(line "${value}")
  elseif(NOT value STREQUAL "")
    string(RANDOM LENGTH 12 tag)
    set(tmp "${CMAKE_CURRENT_BINARY_DIR}/kovrix-update-key-${tag}.b64")
    file(WRITE "${tmp}" "${value}")
    execute_process(COMMAND base64 -d "${tmp}" RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_QUIET)
    file(REMOVE "${tmp}")
    if(rc EQUAL 0 AND text MATCHES "^untrusted comment:[^\n]*\n(RW[A-Za-z0-9+/]+)")
      set(line "${CMAKE_MATCH_1}")
    endif()
  endif()
  # "Ed", the 8-byte key id and the 32-byte key: 42 bytes, 56 base64 characters.
  string(LENGTH "${line}" length)
  if(NOT length EQUAL 56)
    set(line "")
  endif()
  set(${out_var} "${line}" PARENT_SCOPE)
endfunction()

function(kovrix_check_update_key)
  if(KOVRIX_TEST_PROBE)
    return()
  endif()
  set(hint "Set -DKOVRIX_UPDATE_PUBKEY=$(base64 -w0 release.pub) to the public half of the release key (README, \"Publishing an update\").")
  kovrix_update_key_line("${KOVRIX_UPDATE_PUBKEY}" line)
  if(line STREQUAL "")
    message(FATAL_ERROR "A build without the test probe needs an update key, and KOVRIX_UPDATE_PUBKEY holds none "
                        "(a minisign public key: its file in base64, or its key line). ${hint}")
  endif()
  file(STRINGS "${_kovrix_test_pub}" test_lines REGEX "^RW")
  if(line STREQUAL test_lines)
    message(FATAL_ERROR "A build without the test probe must not trust the stand-in's test update key "
                        "(tools/stand-in/keys): its secret half is public, so such a copy would install anything "
                        "anyone signs. ${hint}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  kovrix_check_update_key()
endif()
