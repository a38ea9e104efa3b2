# kmov.exe: the tools cross-built for Windows beside the player, and the zip.
#
# The libraries come from scripts/windows-deps.sh (FFmpeg as DLLs,
# libimagequant and libpng static), built once into a cache outside the
# build tree; KMOV_WINDOWS_DEPS names it. The player's code that the tools
# run (headless playback, the decoders, the integrity check) is compiled a
# second time, against platform/'s subset and its headless backend: kmov.exe
# plays movies in its own process, as kmov does on Linux.

execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/windows-deps.sh --print-prefix
                OUTPUT_VARIABLE deps_prefix OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(KMOV_WINDOWS_DEPS "${deps_prefix}" CACHE PATH
    "The Windows builds of FFmpeg, libimagequant and libpng (scripts/windows-deps.sh)")
if(NOT EXISTS "${KMOV_WINDOWS_DEPS}/.complete")
    message(FATAL_ERROR "kmov.exe needs its libraries built for Windows, not found in "
                        "${KMOV_WINDOWS_DEPS}: run scripts/windows-deps.sh (about 5 minutes on 2 "
                        "cores), or configure with -DKMOV_BUILD_TOOLS=OFF for the player alone")
endif()

# pkg-config reads only the cache's files (their prefix is their own folder).
set(ENV{PKG_CONFIG_LIBDIR} "${KMOV_WINDOWS_DEPS}/lib/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})
unset(ENV{PKG_CONFIG_SYSROOT_DIR})
list(APPEND CMAKE_FIND_ROOT_PATH "${KMOV_WINDOWS_DEPS}")
# libpng over Debian's static zlib for Windows (libz-mingw-w64-dev).
find_library(ZLIB_LIBRARY NAMES libz.a REQUIRED)

add_subdirectory(platform)

get_target_property(core_sources kmov_core SOURCES)
add_library(kmov_core_subset OBJECT ${core_sources})
target_include_directories(kmov_core_subset PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(kmov_core_subset PUBLIC kmov_platform_subset kmov_warnings PRIVATE kmov_cp932)
set(KMOV_TOOLS_PLAYER kmov_core_subset)

# The DLLs kmov.exe runs with: FFmpeg's and the thread library libavutil
# takes its clock from. tools/ copies them beside kmov.exe in the build tree.
file(GLOB KMOV_WINDOWS_DLLS "${KMOV_WINDOWS_DEPS}/bin/*.dll")

add_subdirectory(tools)

# ---- The zip: cpack -G ZIP in build/windows -------------------------------------
#
# kmov-VERSION-windows-x64.zip holds one folder: kmov.exe, FFmpeg's DLLs, both
# templates beside it (kmovsp.exe, and kmovsp.html from the web preset's
# build beside this one, or KMOV_WEB_PLAYER), the README and the licences.
set(KMOV_WEB_PLAYER "${CMAKE_BINARY_DIR}/../web/app/kmovsp.html"
    CACHE FILEPATH "The web player template put in the zip (the web preset builds it)")
if(NOT EXISTS "${KMOV_WEB_PLAYER}")
    message(STATUS "The zip needs the web player template ${KMOV_WEB_PLAYER}: build the web "
                   "preset (cmake --preset web && cmake --build --preset web) before cpack")
endif()
set(zip_component windows_zip)
install(TARGETS kmov RUNTIME DESTINATION . COMPONENT ${zip_component})
install(TARGETS kmovsp RUNTIME DESTINATION . COMPONENT ${zip_component})
install(FILES ${KMOV_WEB_PLAYER} DESTINATION . COMPONENT ${zip_component})
install(FILES ${KMOV_WINDOWS_DLLS} DESTINATION . COMPONENT ${zip_component})
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION . COMPONENT ${zip_component})
install(DIRECTORY "${KMOV_WINDOWS_DEPS}/share/licenses/" DESTINATION licenses
        COMPONENT ${zip_component})
install(FILES /usr/share/common-licenses/GPL-3 DESTINATION licenses RENAME GPL-3.txt
        COMPONENT ${zip_component})
# kmov.exe was linked with debug information (RelWithDebInfo's, or none):
# strip it in the zip.
find_program(KMOV_MINGW_STRIP NAMES ${KMOV_MINGW_PREFIX}-strip REQUIRED)
install(CODE "execute_process(COMMAND \"${KMOV_MINGW_STRIP}\" --strip-all
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/kmov.exe\" COMMAND_ERROR_IS_FATAL ANY)"
        COMPONENT ${zip_component})

set(CPACK_PACKAGE_NAME kmov)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME kmov-${PROJECT_VERSION}-windows-x64)
set(CPACK_GENERATOR ZIP)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${zip_component})
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_FILE_NAME kmov-${PROJECT_VERSION}-windows-x64)
include(CPack)
