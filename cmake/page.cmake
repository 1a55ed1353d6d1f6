# The page: build-configuration values are substituted into the page files (@KOVRIX_...@), each file
# is brotli-compressed, and the results are linked into the executable as one table.
set(KOVRIX_PAGE_FILES index.html styles.css i18n.js loudness.js color.js os-cover.js screen-clamp.js icon.svg)
set(KOVRIX_PAGE_OUT ${CMAKE_BINARY_DIR}/page)

# The page's script: ES modules under page/app/, served one file each (the scheme gives them their
# JavaScript type); the browser follows their imports from boot.js. Order does not matter here.
set(KOVRIX_PAGE_APP_PARTS
  core contract prefs host language tooltips player level audio-output screens playback settings hotkeys dialogs focus keyboard
  nowplaying media-session sharing geometry volume mini titlebar colours cover-colours host-events first-start boot)
foreach(part IN LISTS KOVRIX_PAGE_APP_PARTS)
  list(APPEND KOVRIX_PAGE_FILES app/${part}.js)
endforeach()
# Node reads the configured copies as modules too (tests); this file is not served.
file(CONFIGURE OUTPUT ${KOVRIX_PAGE_OUT}/package.json CONTENT "{ \"type\": \"module\" }\n")

# With esbuild at hand (scripts/install-deps.sh installs it) the page gets its modules as one script,
# bundle.js, joined from the configured copies: the engine fetches and compiles one file instead of
# following some thirty imports one request each, which took about 60 ms of every start
# (bench/RESULTS.md). The configured copies stay as they are (the Node tests import them); the bundle
# is embedded in their place. Without esbuild the page loads app/boot.js and the engine follows its
# imports, as it would from a plain web server.
find_program(KOVRIX_ESBUILD esbuild)
option(KOVRIX_PAGE_BUNDLE "Join the page's modules into one script (needs esbuild)" ON)
if(KOVRIX_PAGE_BUNDLE AND KOVRIX_ESBUILD)
  set(KOVRIX_PAGE_MAIN_SCRIPT bundle.js)
else()
  if(KOVRIX_PAGE_BUNDLE)
    message(STATUS "esbuild not found: the page loads its modules one by one (slower start)")
  endif()
  set(KOVRIX_PAGE_MAIN_SCRIPT app/boot.js)
endif()

# The CSP is built here so the page, the host and the configuration cannot disagree.
string(REGEX REPLACE "^https?://" "" _origin_host "${KOVRIX_SERVICE_ORIGIN}")
set(_loop "http://127.0.0.1:8000")
foreach(_port IN LISTS KOVRIX_RELAY_PORTS)
  string(APPEND _loop " http://127.0.0.1:${_port}")
endforeach()
string(APPEND _loop " http://127.0.0.1:*")
set(_svc "https://${_origin_host} http://${_origin_host} ${KOVRIX_STREAM_SERVER}")
set(KOVRIX_CSP "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval' kovrix: asset: http://asset.localhost ipc: http://ipc.localhost; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: kovrix: asset: http://asset.localhost https://${_origin_host} ${KOVRIX_SERVICE_ORIGIN}; media-src 'self' ${_svc} ${_loop} blob:; connect-src 'self' ${_svc} ${_loop} http://127.0.0.1 ipc: http://ipc.localhost")

# A file, not a -D argument: the policy's semicolons would split it into a list.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/csp.txt CONTENT "${KOVRIX_CSP}")

set(_br_files)
set(_present)
set(_configured_js)
foreach(f IN LISTS KOVRIX_PAGE_FILES)
  set(src ${CMAKE_SOURCE_DIR}/page/${f})
  if(NOT EXISTS ${src})
    continue()
  elseif(f STREQUAL "index.html")
    # Made after the scripts (below): it carries one of them.
  elseif(f MATCHES "\\.(js|html)$")
    configure_file(${src} ${KOVRIX_PAGE_OUT}/${f} @ONLY)
  else()
    configure_file(${src} ${KOVRIX_PAGE_OUT}/${f} COPYONLY)
  endif()
  if(f MATCHES "\\.js$")
    list(APPEND _configured_js ${KOVRIX_PAGE_OUT}/${f})
  endif()
  list(APPEND _present ${f})
endforeach()

# The markup carries its style sheet (served as a file of its own as well) and its policy: the host
# hands it to the engine with the load, and the first frame waits for no second file. Its script
# draws a first start's first frame with the page's own first-start module, joined from the
# configured copies into one script that the markup carries as text and only a first start compiles
# (bench/RESULTS.md); without esbuild a first start's frame waits for the page's script, as a start
# with preferences but no stored frame always does.
set(KOVRIX_FIRST_START_SCRIPT "")
if(KOVRIX_ESBUILD)
  execute_process(
    COMMAND ${KOVRIX_ESBUILD} ${KOVRIX_PAGE_OUT}/app/first-start.js --bundle --format=iife
            --global-name=kovrixFirstStart --minify --charset=utf8 --log-level=warning
    OUTPUT_VARIABLE KOVRIX_FIRST_START_SCRIPT
    RESULT_VARIABLE _first_start_rc)
  string(TOLOWER "${KOVRIX_FIRST_START_SCRIPT}" _first_start_lower)
  string(FIND "${_first_start_lower}" "</script" _closes)
  if(NOT _first_start_rc EQUAL 0 OR NOT _closes EQUAL -1)
    message(FATAL_ERROR "page/app/first-start.js cannot be joined into the markup (esbuild: ${_first_start_rc})")
  endif()
  string(STRIP "${KOVRIX_FIRST_START_SCRIPT}" KOVRIX_FIRST_START_SCRIPT)
endif()
file(READ ${CMAKE_SOURCE_DIR}/page/index.html _html)
file(READ ${CMAKE_SOURCE_DIR}/page/styles.css _css)
set(_link "<link rel=\"stylesheet\" href=\"styles.css\">")
string(FIND "${_html}" "${_link}" _at)
if(_at EQUAL -1)
  message(FATAL_ERROR "page/index.html has no ${_link} to put the style sheet in")
endif()
string(REPLACE "${_link}" "<style>\n${_css}</style>" _html "${_html}")
file(CONFIGURE OUTPUT ${KOVRIX_PAGE_OUT}/index.html CONTENT "${_html}" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/page/index.html ${CMAKE_SOURCE_DIR}/page/styles.css)

if(KOVRIX_PAGE_MAIN_SCRIPT STREQUAL "bundle.js")
  # Kept as ES module code (one module, the engine's own syntax): nothing is rewritten but the
  # joining, so what runs is what the tests import.
  add_custom_command(
    OUTPUT ${KOVRIX_PAGE_OUT}/bundle.js
    COMMAND ${KOVRIX_ESBUILD} ${KOVRIX_PAGE_OUT}/app/boot.js --bundle --format=esm --log-level=warning
            --outfile=${KOVRIX_PAGE_OUT}/bundle.js
    DEPENDS ${_configured_js}
    VERBATIM)
  list(FILTER _present EXCLUDE REGEX "\\.js$")
  list(APPEND _present bundle.js)
endif()

foreach(f IN LISTS _present)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/page-br/${f}.br
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/page-br/app
    COMMAND ${BROTLI_EXE} -q 11 -f -o ${CMAKE_BINARY_DIR}/page-br/${f}.br ${KOVRIX_PAGE_OUT}/${f}
    DEPENDS ${KOVRIX_PAGE_OUT}/${f}
    VERBATIM)
  list(APPEND _br_files ${CMAKE_BINARY_DIR}/page-br/${f}.br)
endforeach()

# Commas, not semicolons: a list would split into separate command arguments.
string(REPLACE ";" "," _present_arg "${_present}")
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/page_assets.cpp
  COMMAND ${CMAKE_COMMAND} -DFILES=${_present_arg} -DBRDIR=${CMAKE_BINARY_DIR}/page-br
          -DOUT=${CMAKE_BINARY_DIR}/generated/page_assets.cpp -DCSP_FILE=${CMAKE_BINARY_DIR}/generated/csp.txt
          -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
  DEPENDS ${_br_files} ${CMAKE_SOURCE_DIR}/cmake/embed.cmake ${CMAKE_BINARY_DIR}/generated/csp.txt
  VERBATIM)

# The tray's 32 px picture, rendered from the icon here so the running program needs no SVG reader
# (one would stay loaded for the program's whole life to draw a single picture).
find_program(KOVRIX_RSVG_CONVERT rsvg-convert)
set(_tray_png ${CMAKE_BINARY_DIR}/generated/tray-icon-32.png)
if(KOVRIX_RSVG_CONVERT)
  add_custom_command(
    OUTPUT ${_tray_png}
    COMMAND ${KOVRIX_RSVG_CONVERT} --width=32 --height=32 --format=png --output=${_tray_png}
            ${CMAKE_SOURCE_DIR}/page/icon.svg
    DEPENDS ${CMAKE_SOURCE_DIR}/page/icon.svg
    VERBATIM)
  set(_tray_png_dep ${_tray_png})
else()
  message(STATUS "rsvg-convert not found: the tray draws its picture from the SVG at run time")
  set(_tray_png_dep)
endif()
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/tray_icon.cpp
  COMMAND ${CMAKE_COMMAND} -DIN=${_tray_png} -DNAME=kTrayIconPng -DOUT=${CMAKE_BINARY_DIR}/generated/tray_icon.cpp
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_blob.cmake
  DEPENDS ${_tray_png_dep} ${CMAKE_SOURCE_DIR}/cmake/embed_blob.cmake
  VERBATIM)
add_library(kovrix_page STATIC ${CMAKE_BINARY_DIR}/generated/page_assets.cpp ${CMAKE_BINARY_DIR}/generated/tray_icon.cpp)
target_include_directories(kovrix_page PUBLIC ${CMAKE_SOURCE_DIR}/src)
