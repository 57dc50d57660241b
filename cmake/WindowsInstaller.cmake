# Makes the Windows installer (cmake -P, from the target `installer` of
# WindowsPackaging.cmake): installs the component "windows" into STAGE, lists
# its files for makensis (what to install, and what the uninstaller removes:
# exactly those files and the folders they made), and runs makensis.
foreach(v BUILD STAGE NSI MAKENSIS ICON VERSION OUTFILE)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "WindowsInstaller.cmake needs -D${v}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --component windows --prefix ${STAGE} --strip
                OUTPUT_QUIET RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "staging the installer's files failed")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${STAGE} ${STAGE}/*)
list(SORT files)
set(install "")
set(uninstall "")
set(dirs "")
set(current "-")
foreach(f ${files})
  get_filename_component(dir "${f}" DIRECTORY)
  string(REPLACE "/" "\\" windir "${dir}")
  string(REPLACE "/" "\\" winfile "${f}")
  if(NOT dir STREQUAL current)
    if(dir STREQUAL "")
      string(APPEND install "SetOutPath \"$INSTDIR\"\n")
    else()
      string(APPEND install "SetOutPath \"$INSTDIR\\${windir}\"\n")
      # Every folder on the way, so the uninstaller can remove them inside out.
      set(d "${dir}")
      while(NOT d STREQUAL "")
        list(APPEND dirs "${d}")
        get_filename_component(d "${d}" DIRECTORY)
      endwhile()
    endif()
    set(current "${dir}")
  endif()
  string(APPEND install "File \"${STAGE}/${f}\"\n")
  string(APPEND uninstall "Delete \"$INSTDIR\\${winfile}\"\n")
endforeach()
list(REMOVE_DUPLICATES dirs)
list(SORT dirs)
list(REVERSE dirs)
foreach(d ${dirs})
  string(REPLACE "/" "\\" windir "${d}")
  string(APPEND uninstall "RMDir \"$INSTDIR\\${windir}\"\n")
endforeach()
file(WRITE ${STAGE}.files.nsh "${install}")
file(WRITE ${STAGE}.unfiles.nsh "${uninstall}")

execute_process(COMMAND ${MAKENSIS} -V2 -DSTAGE=${STAGE} -DFILES=${STAGE}.files.nsh
                        -DUNFILES=${STAGE}.unfiles.nsh -DICON=${ICON} -DVERSION=${VERSION} -DOUTFILE=${OUTFILE}
                        ${NSI}
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "makensis failed")
endif()
message(STATUS "Wrote ${OUTFILE}")
