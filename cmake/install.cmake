# The install layout and the .deb.
#   cmake --install build --prefix /usr [--strip]      (DESTDIR=... for a scratch root)
#   cpack --config build/CPackConfig.cmake -G DEB       (scripts/package does both)
# Both programs go side by side into bin/ (lumenhold execs lumenhold-window from
# its own folder); the program finds the rest from there: share/applications,
# share/icons, share/metainfo and its data folder share/lumenhold.
include(GNUInstallDirs)

set(LH_HOMEPAGE "https://lumenhold.app/" CACHE STRING "Home page named by the package and its metadata")
set(LH_MAINTAINER "Lumenhold developers <dev@lumenhold.app>" CACHE STRING "Maintainer of the package")
set(LUMENHOLD_LOCALIZATION_PACK "${PROJECT_SOURCE_DIR}/packaging/claude-desktop-zh-simple" CACHE PATH
    "The Claude Desktop localisation pack folder installed into share/lumenhold (when it exists)")

# One date for the metadata, the manual page and the changelog; SOURCE_DATE_EPOCH
# makes it reproducible.
string(TIMESTAMP LH_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP LH_RELEASE_DATE_RFC "%a, %d %b %Y %H:%M:%S +0000" UTC)

string(TIMESTAMP LH_RELEASE_YEAR "%Y" UTC)

set(LH_PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)
configure_file(packaging/copyright.in ${LH_PACKAGING_OUT}/copyright @ONLY)
configure_file(packaging/com.lumenhold.desktop.metainfo.xml.in
               ${LH_PACKAGING_OUT}/com.lumenhold.desktop.metainfo.xml @ONLY)
configure_file(packaging/lumenhold.1.in ${LH_PACKAGING_OUT}/lumenhold.1 @ONLY)
configure_file(packaging/changelog.in ${LH_PACKAGING_OUT}/changelog @ONLY)

# The icon at the theme's sizes, and the compressed manual pages and changelog
# Debian wants.
set(LH_ICON_SIZES 16 24 32 48 64 128 256)
set(LH_PACKAGING_FILES)
foreach(size IN LISTS LH_ICON_SIZES)
  set(icon ${LH_PACKAGING_OUT}/icons/${size}x${size}/lumenhold.png)
  add_custom_command(OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${LH_PACKAGING_OUT}/icons/${size}x${size}
    COMMAND lh_scale_icon ${PROJECT_SOURCE_DIR}/public/app-icon.png ${size} ${icon}
    DEPENDS lh_scale_icon ${PROJECT_SOURCE_DIR}/public/app-icon.png
    COMMENT "Icon ${size}x${size}")
  list(APPEND LH_PACKAGING_FILES ${icon})
endforeach()
find_program(LH_GZIP gzip REQUIRED)
foreach(page IN ITEMS ${LH_PACKAGING_OUT}/lumenhold.1 ${PROJECT_SOURCE_DIR}/packaging/lumenhold-window.1
                      ${LH_PACKAGING_OUT}/changelog)
  get_filename_component(name ${page} NAME)
  set(gz ${LH_PACKAGING_OUT}/${name}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${LH_GZIP} -9nc ${page} > ${gz}
    DEPENDS ${page}
    COMMENT "Compressing ${name}")
  list(APPEND LH_PACKAGING_FILES ${gz})
endforeach()
add_custom_target(lh_packaging_files ALL DEPENDS ${LH_PACKAGING_FILES})

install(TARGETS lumenhold lumenhold-window RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The desktop entry names the program where it is installed, which only the
# install knows (its --prefix, or the package's /usr).
install(CODE "
  set(LH_INSTALLED_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/lumenhold\")
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/lumenhold.desktop.in\"
                 \"${LH_PACKAGING_OUT}/installed/lumenhold.desktop\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\"
       TYPE FILE FILES \"${LH_PACKAGING_OUT}/installed/lumenhold.desktop\")
")
install(FILES ${LH_PACKAGING_OUT}/com.lumenhold.desktop.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size IN LISTS LH_ICON_SIZES)
  install(FILES ${LH_PACKAGING_OUT}/icons/${size}x${size}/lumenhold.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${LH_PACKAGING_OUT}/lumenhold.1.gz ${LH_PACKAGING_OUT}/lumenhold-window.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${LH_PACKAGING_OUT}/copyright ${LH_PACKAGING_OUT}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(IS_DIRECTORY ${LUMENHOLD_LOCALIZATION_PACK})
  install(DIRECTORY ${LUMENHOLD_LOCALIZATION_PACK}/
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lumenhold/claude-desktop-zh-simple)
else()
  message(STATUS "Install: no localisation pack at ${LUMENHOLD_LOCALIZATION_PACK}, not installed")
endif()

# The .deb: dependencies from the programs' libraries, plus what it runs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumenhold)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT ${LH_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "provider profiles for AI coding tools")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Keeps named provider profiles (API key, base URL, models) for Claude Code,\n\
Codex CLI, Gemini CLI, Grok CLI, OpenCode and Claude Desktop, and switches a\n\
tool to a profile by rewriting its own files and the user environment, after\n\
a backup, with rollback on failure. It also offers a loopback proxy with\n\
failover, one MCP server list for several tools, usage statistics and a\n\
mobile remote for Codex.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${LH_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opened at run time, so dpkg-shlibdeps does not see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils, libsecret-1-0 (>= 0.7)")
# The QQ and Lark channels run their connectors with Node.js and npm; the page
# speaks Chinese by default, and the texts it shows (the user's own, chat
# messages, catalogues) may hold emoji: without these fonts they are boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "nodejs, npm, fonts-wqy-zenhei | fonts-noto-cjk, fonts-noto-color-emoji")
# A CLI session is resumed in a terminal.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "x-terminal-emulator")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
