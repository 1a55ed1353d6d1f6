# The Windows program (included by CMakeLists.txt here once base, core, the relay and now-playing
# are defined): the Win32 backends, the WebView2 shell and the Windows entry.

file(GLOB PLATFORM_SRC CONFIGURE_DEPENDS platform/windows/*.cpp)
kovrix_library(kovrix_platform ${PLATFORM_SRC})
kovrix_link(kovrix_platform kovrix_core)
# The tray decodes its picture with WIC and draws it with GDI.
target_link_libraries(kovrix_platform PUBLIC user32 shell32 advapi32 gdi32 ole32 windowscodecs uuid)

# The media overlay: the session and its cover of every system, shown through the System Media
# Transport Controls of the main window (smtc.cpp in place of the desktop bus's player).
kovrix_sources(OSNP_SRC os_now_playing)
list(REMOVE_ITEM OSNP_SRC ${CMAKE_CURRENT_SOURCE_DIR}/os_now_playing/mpris.cpp)
kovrix_library(kovrix_os_now_playing ${OSNP_SRC})
kovrix_link(kovrix_os_now_playing kovrix_core)
target_link_libraries(kovrix_os_now_playing PUBLIC runtimeobject shcore shlwapi ole32 uuid)

# The shell: the window hosting WebView2, the page scheme and the bridge's framing.
file(GLOB SHELL_SRC CONFIGURE_DEPENDS shell/windows/*.cpp)
list(APPEND SHELL_SRC shell/page_call.cpp)
kovrix_library(kovrix_shell ${SHELL_SRC})
target_link_libraries(kovrix_shell PUBLIC kovrix_core kovrix_page ole32 oleaut32 shlwapi user32 gdi32)

# Updates: the manifest, the signature check (libsodium) and the install steps.
if(NOT TARGET kovrix_sodium)
  message(FATAL_ERROR "libsodium for Windows is needed for the update check: scripts/build-libsodium-windows.sh")
endif()
file(GLOB UPDATES_SRC CONFIGURE_DEPENDS updates/*.cpp)
kovrix_library(kovrix_updates ${UPDATES_SRC})
kovrix_link(kovrix_updates kovrix_core kovrix_platform kovrix_sodium)

# Host application as on Linux: the feature lifecycle, the command table, the tray's menu, the
# window frame, shortcuts, keys and autostart; main/windows/ holds the message-loop parts.
kovrix_sources(MAIN_SRC main)
list(REMOVE_ITEM MAIN_SRC ${CMAKE_CURRENT_SOURCE_DIR}/main/windows/main.cpp)
file(GLOB FEATURE_SRC CONFIGURE_DEPENDS tray/*.cpp window_frame/*.cpp shortcuts/*.cpp autostart/*.cpp)
kovrix_library(kovrix_app ${MAIN_SRC} ${FEATURE_SRC})
kovrix_link(kovrix_app kovrix_stream_proxy kovrix_nowplaying kovrix_os_now_playing kovrix_shell kovrix_updates
            kovrix_platform)

# A window program (no console of its own); its log still goes to a standard error it inherits.
add_executable(kovrix WIN32 main/windows/main.cpp)
target_compile_options(kovrix PRIVATE ${KOVRIX_WARNINGS})
target_link_libraries(kovrix PRIVATE kovrix_app kovrix_page)
target_link_options(kovrix PRIVATE -municode)
