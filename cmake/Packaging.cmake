# Install rules and the Debian package (`cpack -G DEB` in the build folder).
#
# The package holds the program, the database tool, the menu's launcher, the
# desktop entry, the icons (PNG in the hicolor sizes beside the SVG, so no
# SVG image plugin is needed), the AppStream metainfo, the screenshot, the
# manual pages and the licence. The Indonesian translation is inside the binaries.

set(KAR_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(KAR_APP_ID id.karyawan.Karyawan)

install(PROGRAMS ${KAR_PACKAGING}/karyawan-start DESTINATION ${CMAKE_INSTALL_BINDIR})

# The desktop entry and its icon: the launcher and the taskbar show the
# program as "Tasveri_mivok". The program names itself "karyawan" (window
# class and desktop file name) to be matched with it.
install(FILES ${KAR_PACKAGING}/karyawan.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${KAR_PACKAGING}/karyawan.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${KAR_PACKAGING}/icons/${size}/karyawan.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${KAR_PACKAGING}/karyawan.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        RENAME ${KAR_APP_ID}.metainfo.xml)
# The screenshot travels with the program until it has a web address that
# the metainfo can name (see docs/maintainers.md).
install(FILES ${PROJECT_SOURCE_DIR}/docs/screenshot.png DESTINATION ${CMAKE_INSTALL_DATADIR}/karyawan)

# Debian's usual hardening for the code we ship (the targets of lib/, forms/,
# app/ and tools/): checked libc calls, and relocations made read-only at
# start. Not in debug builds (fortified calls need optimisation) nor with the
# fuzzers' sanitizers.
function(kar_harden_folder folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    # mingw's checked calls live in libssp, one more DLL to ship: Linux only.
    if(type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" AND NOT WIN32)
      target_compile_definitions(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
    endif()
    # The PE linker knows no -z; it makes images relocatable and
    # non-executable-data by default.
    if(type STREQUAL "EXECUTABLE" AND NOT WIN32)
      target_link_options(${target} PRIVATE -Wl,-z,relro,-z,now)
    endif()
  endforeach()
  get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(sub ${folders})
    kar_harden_folder(${sub})
  endforeach()
endfunction()
if(NOT KARYAWAN_FUZZ)
  foreach(folder lib forms app tools)
    kar_harden_folder(${PROJECT_SOURCE_DIR}/${folder})
  endforeach()
endif()

# Manual pages and the Debian changelog, compressed as Debian wants them:
# gzip -9n, without a name or time stamp, so that builds are reproducible.
find_program(KAR_GZIP gzip REQUIRED)
set(KAR_COMPRESSED)
function(kar_gzip source output)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${KAR_GZIP} -9n -c ${source} > ${output}
                     DEPENDS ${source} VERBATIM)
  set(KAR_COMPRESSED ${KAR_COMPRESSED} ${output} PARENT_SCOPE)
endfunction()
set(KAR_PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${KAR_PACKAGING_OUT})
foreach(page karyawan karyawan-db karyawan-start)
  kar_gzip(${KAR_PACKAGING}/man/${page}.1 ${KAR_PACKAGING_OUT}/${page}.1.gz)
  install(FILES ${KAR_PACKAGING_OUT}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
kar_gzip(${KAR_PACKAGING}/changelog ${KAR_PACKAGING_OUT}/changelog.Debian.gz)
add_custom_target(karyawan_packaging_files ALL DEPENDS ${KAR_COMPRESSED})

set(KAR_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/karyawan)
install(FILES ${KAR_PACKAGING}/copyright ${KAR_PACKAGING_OUT}/changelog.Debian.gz DESTINATION ${KAR_DOCDIR})
install(FILES ${KAR_PACKAGING}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME karyawan)

# ------------------------------------------------------------- the package
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME karyawan)
set(CPACK_PACKAGE_VENDOR "The Karyawan developers")
set(CPACK_PACKAGE_CONTACT "The Karyawan developers <karyawan@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "employee register with photos")
set(CPACK_PACKAGE_DESCRIPTION
    "A small desktop register of employees with an Indonesian user interface.
The clerk browses the employees one at a time, with each one's number, name,
gender and place of birth beside the photo, edits, adds and deletes them, and
adds new ones with a photo picked from a file. The register is one SQLite
file in the user's data folder, or a PostgreSQL server named by a site file.
The package also holds karyawan-db, which creates, fills, copies and imports
the register.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so shlibdeps cannot see it: Qt's platform plugins
# (xcb, wayland) come in their own package.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# Qt draws no text without some font.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core | fonts-liberation2")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
