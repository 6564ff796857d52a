# The Linux package: the programs and the application library under /usr/lib/vellumix (the host loads
# data/app.so beside itself), links to both programs in /usr/bin, the desktop entry, the icons and the
# AppStream metadata. `cpack` in a build folder makes the .deb; scripts/package-linux does it from scratch.
set(VELLUMIX_PACKAGE_DIR lib/vellumix)
set(VELLUMIX_PACKAGING_SOURCE ${CMAKE_SOURCE_DIR}/packaging/linux)
set(VELLUMIX_APP_ID app.vellumix.Vellumix)

set_target_properties(vellumix PROPERTIES INSTALL_RPATH "")
install(TARGETS vellumix RUNTIME DESTINATION ${VELLUMIX_PACKAGE_DIR})
install(TARGETS directory_picker LIBRARY DESTINATION ${VELLUMIX_PACKAGE_DIR})
install(TARGETS app LIBRARY DESTINATION ${VELLUMIX_PACKAGE_DIR}/data)
if(TARGET vellumix-cli)
  install(TARGETS vellumix-cli RUNTIME DESTINATION ${VELLUMIX_PACKAGE_DIR})
endif()

# Relative links, so an unpacked package works wherever it is unpacked.
set(VELLUMIX_LINK_DIR ${CMAKE_BINARY_DIR}/package-links)
file(MAKE_DIRECTORY ${VELLUMIX_LINK_DIR})
foreach(program vellumix vellumix-cli)
  file(CREATE_LINK ../lib/vellumix/${program} ${VELLUMIX_LINK_DIR}/${program} SYMBOLIC)
  install(FILES ${VELLUMIX_LINK_DIR}/${program} DESTINATION bin)
endforeach()

install(FILES ${VELLUMIX_PACKAGING_SOURCE}/${VELLUMIX_APP_ID}.desktop DESTINATION share/applications)
configure_file(${VELLUMIX_PACKAGING_SOURCE}/${VELLUMIX_APP_ID}.metainfo.xml
               ${CMAKE_BINARY_DIR}/${VELLUMIX_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/${VELLUMIX_APP_ID}.metainfo.xml DESTINATION share/metainfo)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${VELLUMIX_PACKAGING_SOURCE}/icons/vellumix-${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME ${VELLUMIX_APP_ID}.png)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vellumix)
set(CPACK_PACKAGE_VENDOR Vellumix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ordner mit der Vellumix-Cloud synchronisieren")
set(CPACK_PACKAGE_DESCRIPTION "Der Desktop-Client und das Kommandozeilenprogramm von Vellumix.")
set(CPACK_PACKAGE_CONTACT "Vellumix <support@vellumix.app>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://cloud.vellumix.app)
# Shared libraries are found by dpkg-shlibdeps; QML modules and plugins are loaded at run time and named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin/data ${CMAKE_BINARY_DIR}/bin)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtquick-templates, qml6-module-qtqml-workerscript, qml6-module-qtqml, qt6-qpa-plugins, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, gnome-keyring | kwalletmanager")
include(CPack)
