# The release folder dist/ and its zip: exactly what a user unzips.
#   PomeluxApkInstaller.exe, PomeluxApkThumbnails.dll (Explorer's thumbnails),
#   PermissionInfo.cfg, adb\aapt.exe, adb\README.txt
set(POMELUX_DIST ${CMAKE_SOURCE_DIR}/dist)
set(POMELUX_ZIP ${CMAKE_SOURCE_DIR}/out/PomeluxApkInstaller-${PROJECT_VERSION}.zip)
add_custom_target(release ALL
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${POMELUX_DIST}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${POMELUX_DIST}/adb ${CMAKE_SOURCE_DIR}/out
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:PomeluxApkInstaller> ${POMELUX_DIST}/
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:thumbs_dll> ${POMELUX_DIST}/
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/PermissionInfo.cfg ${POMELUX_DIST}/
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:aapt> ${POMELUX_DIST}/adb/aapt.exe
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/release/adb/README.txt ${POMELUX_DIST}/adb/
  COMMAND ${CMAKE_STRIP} ${POMELUX_DIST}/PomeluxApkInstaller.exe ${POMELUX_DIST}/adb/aapt.exe
          ${POMELUX_DIST}/$<TARGET_FILE_NAME:thumbs_dll>
  COMMAND ${CMAKE_COMMAND} -E rm -f ${POMELUX_ZIP}
  COMMAND ${CMAKE_COMMAND} -E chdir ${POMELUX_DIST} ${CMAKE_COMMAND} -E tar cf ${POMELUX_ZIP} --format=zip .
  DEPENDS PomeluxApkInstaller thumbs_dll aapt permission_catalogue
  COMMENT "Release folder dist/ and ${POMELUX_ZIP}"
  VERBATIM)
