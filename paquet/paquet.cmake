# Installation sous Linux (hors Windows) et paquet Debian par CPack (scripts/paquet.sh).
# La version du paquet est celle du projet (project(... VERSION ...) du CMakeLists.txt du sommet).

set(_paquet ${PROJECT_SOURCE_DIR}/paquet)
set(_genere ${PROJECT_BINARY_DIR}/paquet)
include(GNUInstallDirs)

# Image d'exemple à côté du logo (assets/exemples sous la racine des ressources).
install(FILES assets/exemples/echantillon.png DESTINATION ${DALVEXOR_DEST_RESSOURCES}/assets/exemples)

# Entrée de bureau, type MIME des projets .abx, icônes du thème hicolor rendues depuis le
# dessin vectoriel, page de manuel et documents du paquet (compressés sans date, comme Debian le veut).
install(FILES ${_paquet}/dalvexor.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_paquet}/dalvexor-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME dalvexor.xml)
install(FILES assets/logo.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME dalvexor.svg)

set(_icones "")
foreach(cote 16 24 32 48 64 128 256 512)
  set(_icone ${_genere}/icones/${cote}/dalvexor.png)
  add_custom_command(OUTPUT ${_icone}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_genere}/icones/${cote}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:rendre_logo> ${PROJECT_SOURCE_DIR}/assets/logo.svg ${_icone} ${cote}
    DEPENDS rendre_logo ${PROJECT_SOURCE_DIR}/assets/logo.svg
    VERBATIM)
  list(APPEND _icones ${_icone})
  install(FILES ${_icone} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${cote}x${cote}/apps)
endforeach()

set(VERSION ${PROJECT_VERSION})
configure_file(${_paquet}/dalvexor-analyse.1 ${_genere}/dalvexor-analyse.1 @ONLY)
configure_file(${_paquet}/changelog ${_genere}/changelog @ONLY)
foreach(document dalvexor-analyse.1 changelog)
  add_custom_command(OUTPUT ${_genere}/${document}.gz
    COMMAND gzip -9nc ${_genere}/${document} > ${_genere}/${document}.gz
    DEPENDS ${_genere}/${document}
    VERBATIM)
endforeach()
add_custom_target(fichiers_paquet ALL DEPENDS ${_icones} ${_genere}/dalvexor-analyse.1.gz ${_genere}/changelog.gz)
install(FILES ${_genere}/dalvexor-analyse.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_genere}/changelog.gz ${_paquet}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/dalvexor)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dalvexor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Équipe Dalvexor")
set(CPACK_PACKAGE_CONTACT "Équipe Dalvexor <support@dalvexor.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mesure du marquage dans les images de microscopie")
set(CPACK_PACKAGE_DESCRIPTION
    "Dalvexor mesure le marquage dans les images de microscopie de tissus colorés :\n"
    "aires, pourcentage de marquage, intensité, centre, pétales et extrémités des\n"
    "filaments. Le paquet fournit la fenêtre dalvexor et la commande sans fenêtre\n"
    "dalvexor-analyse, qui applique le même moteur aux images, projets et dossiers.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# S'ajoutent aux dépendances calculées les greffons de Qt (affichage, formats d'images comme
# TIFF), chargés à l'exécution : dpkg-shlibdeps ne peut pas les voir.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-image-formats-plugins")
include(CPack)
