# Installation layout and the Debian package.
#
#   cmake -S . -B build-pkg -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOVRIX_TEST_PROBE=OFF -DKOVRIX_BUILD_TESTS=OFF
#   cmake --build build-pkg --target package      (or: cd build-pkg && cpack)
#
# scripts/package.sh does exactly this. A build with the test probe refuses to be packaged: the
# probe lets any process of the user run script in the page, which no installed copy may allow.

include(GNUInstallDirs)

set(KOVRIX_PACKAGE_MAINTAINER "KOVRIX packagers <packages@kovrix.ru>" CACHE STRING
    "Maintainer field of the Debian package (name <address>)")
set(KOVRIX_PACKAGE_LICENSE "LicenseRef-proprietary" CACHE STRING
    "SPDX licence expression written to the AppStream metainfo")
# Honours SOURCE_DATE_EPOCH, so a rebuild of the same sources gives the same metainfo.
string(TIMESTAMP _kovrix_today "%Y-%m-%d" UTC)
set(KOVRIX_RELEASE_DATE "${_kovrix_today}" CACHE STRING "Release date in the AppStream metainfo (YYYY-MM-DD)")

set(_pkg_src ${CMAKE_SOURCE_DIR}/packaging/linux)
set(_pkg_out ${CMAKE_BINARY_DIR}/packaging)

# A loopback origin is the bundled stand-in, not a page anyone could visit.
set(KOVRIX_METAINFO_URLS "")
set(_kovrix_homepage "")
if(NOT KOVRIX_SERVICE_ORIGIN MATCHES "^https?://(127\\.|localhost|\\[::1\\])")
  set(_kovrix_homepage "${KOVRIX_SERVICE_ORIGIN}/")
  set(KOVRIX_METAINFO_URLS "  <url type=\"homepage\">${_kovrix_homepage}</url>\n")
endif()
configure_file(${_pkg_src}/ru.kovrix.desktop.metainfo.xml.in ${_pkg_out}/ru.kovrix.desktop.metainfo.xml @ONLY)

# --- Icons: the page's own icon as the scalable one, PNG sizes rendered from it. ---
set(KOVRIX_ICON_SIZES 32 64 128 256)
find_program(KOVRIX_RSVG_CONVERT rsvg-convert)
set(_icon_pngs)
if(KOVRIX_RSVG_CONVERT)
  foreach(size IN LISTS KOVRIX_ICON_SIZES)
    set(png ${_pkg_out}/icons/${size}x${size}/kovrix.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_pkg_out}/icons/${size}x${size}
      COMMAND ${KOVRIX_RSVG_CONVERT} --width=${size} --height=${size} --format=png
              --output=${png} ${CMAKE_SOURCE_DIR}/page/icon.svg
      DEPENDS ${CMAKE_SOURCE_DIR}/page/icon.svg
      VERBATIM)
    list(APPEND _icon_pngs ${png})
  endforeach()
  add_custom_target(kovrix-icons ALL DEPENDS ${_icon_pngs})
elseif(NOT KOVRIX_TEST_PROBE)
  message(FATAL_ERROR "rsvg-convert (Debian: librsvg2-bin) is needed to render the package's icons")
endif()

# --- What an installation holds. ---
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS kovrix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_pkg_src}/ru.kovrix.desktop.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_pkg_out}/ru.kovrix.desktop.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/page/icon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME kovrix.svg)
foreach(size IN LISTS KOVRIX_ICON_SIZES)
  if(KOVRIX_RSVG_CONVERT)
    install(FILES ${_pkg_out}/icons/${size}x${size}/kovrix.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endif()
endforeach()

# --- The Debian package. ---
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kovrix)
set(CPACK_PACKAGE_VENDOR KOVRIX)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KOVRIX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "player for six live internet radio stations")
set(CPACK_PACKAGE_DESCRIPTION
    "KOVRIX plays the six live MP3 stations of its radio service in one small window, with the\n"
    "current track, listeners and cover, steady loudness, a docked mini player, media keys, global\n"
    "hotkeys, MPRIS media controls and a tray icon.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KOVRIX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The web engine plays the streams through GStreamer, which it loads as plugins (invisible to
# shlibdeps): MP3 parsing and decoding (mpegaudioparse, mpg123) are in plugins-good since 1.18;
# the sound goes out through PulseAudio or PipeWire. libcurl is opened by the program's first request
# (src/base/curl_library.h), so shlibdeps does not see it either; the options the program sets need
# 7.85.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good (>= 1.18), gstreamer1.0-pulseaudio | gstreamer1.0-pipewire, libcurl4 (>= 7.85.0)")
# The tray icon needs a StatusNotifier host; most desktops have one, GNOME only through an extension.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-shell-extension-appindicator")
if(_kovrix_homepage)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${_kovrix_homepage}")
endif()

# Checked when cpack runs, so a build with the probe can be configured and tested but never packaged.
set(CPACK_KOVRIX_TEST_PROBE ${KOVRIX_TEST_PROBE})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/package-check.cmake)

include(CPack)
