# What the Windows build links: the system's own libraries (Winsock, WinHTTP, BCrypt), the
# header-only JSON library of the build machine, and libsodium cross-built by
# scripts/build-libsodium-windows.sh (its install folder in KOVRIX_SODIUM_DIR).
find_package(Threads REQUIRED)
find_program(BROTLI_EXE brotli REQUIRED)

# nlohmann::json is headers only: the build machine's copy serves, seen through a folder of its own
# so no other header of the build machine reaches the cross compiler.
find_path(KOVRIX_JSON_INCLUDE nlohmann/json.hpp NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(_json_view ${CMAKE_BINARY_DIR}/json-include)
file(MAKE_DIRECTORY ${_json_view})
file(CREATE_LINK ${KOVRIX_JSON_INCLUDE}/nlohmann ${_json_view}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${_json_view})

set(KOVRIX_SODIUM_DIR "" CACHE PATH "libsodium built for Windows (include/, lib/libsodium.a)")
if(KOVRIX_SODIUM_DIR)
  add_library(kovrix_sodium STATIC IMPORTED)
  set_target_properties(kovrix_sodium PROPERTIES IMPORTED_LOCATION ${KOVRIX_SODIUM_DIR}/lib/libsodium.a
                        INTERFACE_INCLUDE_DIRECTORIES ${KOVRIX_SODIUM_DIR}/include
                        INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
endif()

# Unicode Win32 calls, no min/max macros, Windows 10 as the oldest system.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)
