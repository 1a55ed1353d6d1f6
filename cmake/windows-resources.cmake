# The Windows program's resources: its icon (made from page/icon.svg at the sizes Windows asks for)
# and its version. Included after the program's target exists.
enable_language(RC)
find_program(KOVRIX_RSVG_CONVERT rsvg-convert REQUIRED)
find_package(Python3 COMPONENTS Interpreter REQUIRED)

set(_ico ${CMAKE_BINARY_DIR}/generated/kovrix.ico)
set(_pngs)
foreach(size 16 24 32 48 64 256)
  set(_png ${CMAKE_BINARY_DIR}/generated/icon-${size}.png)
  add_custom_command(
    OUTPUT ${_png}
    COMMAND ${KOVRIX_RSVG_CONVERT} --width=${size} --height=${size} --format=png --output=${_png}
            ${CMAKE_SOURCE_DIR}/page/icon.svg
    DEPENDS ${CMAKE_SOURCE_DIR}/page/icon.svg
    VERBATIM)
  list(APPEND _pngs ${_png})
endforeach()
add_custom_command(
  OUTPUT ${_ico}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/packaging/windows/make-ico.py ${_ico} ${_pngs}
  DEPENDS ${_pngs} ${CMAKE_SOURCE_DIR}/packaging/windows/make-ico.py
  VERBATIM)
add_custom_target(kovrix_icon DEPENDS ${_ico})

set(KOVRIX_ICO ${_ico})
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/kovrix.rc.in ${CMAKE_BINARY_DIR}/generated/kovrix.rc @ONLY)
target_sources(kovrix PRIVATE ${CMAKE_BINARY_DIR}/generated/kovrix.rc)
# The resource compiler reads the icon when it compiles the script.
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/kovrix.rc PROPERTIES OBJECT_DEPENDS ${_ico})
add_dependencies(kovrix kovrix_icon)
