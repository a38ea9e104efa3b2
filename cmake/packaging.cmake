# Installing kmov and making its Debian package.
#
#   cmake --install build/native --prefix PREFIX
#
# puts kmov in PREFIX/bin and the player templates, stripped, in
# PREFIX/share/kmov: kmovsp, kmovsp.exe when the windows preset has been
# built beside this build (build/windows, or KMOV_WINDOWS_PLAYER), and
# kmovsp.html when the web preset has (build/web, or KMOV_WEB_PLAYER). kmov finds
# them there from its own location, so the installed tree can be moved.
#
#   cpack -G DEB   (in build/native)
#
# makes the Debian package of the same files and the README.
include(GNUInstallDirs)

set(KMOV_WINDOWS_PLAYER "${CMAKE_BINARY_DIR}/../windows/app/kmovsp.exe"
    CACHE FILEPATH "The Windows player template installed beside the Linux one, when built")
set(KMOV_TEMPLATE_DIR ${CMAKE_INSTALL_DATADIR}/kmov)

install(PROGRAMS $<TARGET_FILE:kmovsp> DESTINATION ${KMOV_TEMPLATE_DIR})
# kmov itself and the template are built with debug information, which an
# installed program has no use for. (The build tree's template is stripped
# when it is linked, the Windows one is linked stripped.)
find_program(KMOV_STRIP NAMES strip REQUIRED)
foreach(installed ${CMAKE_INSTALL_BINDIR}/kmov ${KMOV_TEMPLATE_DIR}/kmovsp)
    install(CODE "execute_process(COMMAND \"${KMOV_STRIP}\" --strip-all --remove-section=.gnu_debuglink
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${installed}\"
                      COMMAND_ERROR_IS_FATAL ANY)")
endforeach()
install(PROGRAMS ${KMOV_WINDOWS_PLAYER} DESTINATION ${KMOV_TEMPLATE_DIR} OPTIONAL)
# The web page template, when the web preset has been built beside this
# build: a document, not a program.
set(KMOV_WEB_PLAYER "${CMAKE_BINARY_DIR}/../web/app/kmovsp.html"
    CACHE FILEPATH "The web page template installed beside the Linux one, when built")
install(FILES ${KMOV_WEB_PLAYER} DESTINATION ${KMOV_TEMPLATE_DIR} OPTIONAL)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME kmov)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "kmov developers <kmov@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "makes self-playing movies for Windows and Linux")
set(CPACK_PACKAGE_INSTALL_DIRECTORY kmov)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
# The libraries kmov and the Linux player link (the FFmpeg libraries,
# libimagequant, SDL2, libpng, X11), with the versions dpkg-shlibdeps reads
# from the installed packages.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
