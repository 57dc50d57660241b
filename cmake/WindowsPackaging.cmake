# The Windows build's packaging: the program's icon and version inside the
# executables, and the NSIS installer
# (`cmake --build build-win --target installer` makes
# build-win/karyawan-<version>-setup.exe; see packaging/windows/karyawan.nsi).
#
# The installer holds the program, the tool, the DLLs they load (Qt's and
# the C libraries' from the SDK, the mingw runtime), Qt's plugins beside the
# program (qt.conf says so), the licences, and nothing else.

set(KAR_WIN_PACKAGING ${PROJECT_SOURCE_DIR}/packaging/windows)
set(KAR_WIN_OUT ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${KAR_WIN_OUT})

# The icon, from the same PNGs as the Linux desktop's (256 stored as PNG).
find_program(KAR_ICOTOOL icotool REQUIRED)
set(KAR_ICON_FILE ${KAR_WIN_OUT}/karyawan.ico)
set(KAR_ICON_PNGS)
foreach(size 16 24 32 48 64 128)
  list(APPEND KAR_ICON_PNGS ${PROJECT_SOURCE_DIR}/packaging/icons/${size}/karyawan.png)
endforeach()
set(KAR_ICON_256 ${PROJECT_SOURCE_DIR}/packaging/icons/256/karyawan.png)
add_custom_command(OUTPUT ${KAR_ICON_FILE}
                   COMMAND ${KAR_ICOTOOL} -c -o ${KAR_ICON_FILE} ${KAR_ICON_PNGS} -r ${KAR_ICON_256}
                   DEPENDS ${KAR_ICON_PNGS} ${KAR_ICON_256} VERBATIM)
add_custom_target(karyawan_icon DEPENDS ${KAR_ICON_FILE})

function(kar_windows_resource target name description)
  set(KAR_RC_NAME ${name})
  set(KAR_RC_DESCRIPTION ${description})
  set(rc ${KAR_WIN_OUT}/${name}.rc)
  configure_file(${KAR_WIN_PACKAGING}/karyawan.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS ${KAR_ICON_FILE})
  add_dependencies(${target} karyawan_icon)
endfunction()
kar_windows_resource(karyawan_app karyawan "Tasveri_mivok")
kar_windows_resource(karyawan-db karyawan-db "Tasveri_mivok database tool")
# A window program: no console opens beside it.
set_target_properties(karyawan_app PROPERTIES WIN32_EXECUTABLE ON)

# What the installer installs: the component "windows", out of `all`.
set(KAR_SDK_BIN ${KAR_WINDOWS_SDK}/bin)
set(KAR_SDK_PLUGINS ${KAR_WINDOWS_SDK}/plugins)
install(TARGETS karyawan_app karyawan-db RUNTIME DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)
set(KAR_WIN_DLLS Qt6Core Qt6Gui Qt6Widgets libsqlite3-0 libjpeg-62 libpng16 zlib1 libpq libssl-3-x64
                 libcrypto-3-x64 libmdb-3 libstdc++-6 libgcc_s_seh-1 libwinpthread-1)
foreach(dll ${KAR_WIN_DLLS})
  install(FILES ${KAR_SDK_BIN}/${dll}.dll DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)
endforeach()
install(FILES ${KAR_SDK_PLUGINS}/platforms/qwindows.dll ${KAR_SDK_PLUGINS}/platforms/qoffscreen.dll
        ${KAR_SDK_PLUGINS}/platforms/qminimal.dll DESTINATION platforms COMPONENT windows EXCLUDE_FROM_ALL)
install(FILES ${KAR_SDK_PLUGINS}/styles/qwindowsvistastyle.dll DESTINATION styles COMPONENT windows
        EXCLUDE_FROM_ALL)
install(DIRECTORY ${KAR_SDK_PLUGINS}/imageformats DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)
install(FILES ${KAR_WIN_PACKAGING}/qt.conf DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT windows EXCLUDE_FROM_ALL)
install(DIRECTORY ${KAR_WINDOWS_SDK}/share/licenses/ DESTINATION licenses COMPONENT windows EXCLUDE_FROM_ALL)

find_program(KAR_MAKENSIS makensis)
if(KAR_MAKENSIS)
  add_custom_target(installer
                    COMMAND ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR} -DSTAGE=${KAR_WIN_OUT}/stage
                            -DNSI=${KAR_WIN_PACKAGING}/karyawan.nsi -DMAKENSIS=${KAR_MAKENSIS}
                            -DICON=${KAR_ICON_FILE} -DVERSION=${PROJECT_VERSION}
                            -DOUTFILE=${PROJECT_BINARY_DIR}/karyawan-${PROJECT_VERSION}-setup.exe
                            -P ${PROJECT_SOURCE_DIR}/cmake/WindowsInstaller.cmake
                    DEPENDS karyawan_app karyawan-db karyawan_icon VERBATIM
                    COMMENT "Making the Windows installer")
endif()
