# Vérifie le sens des dépendances entre les dossiers de src/ :
#   base → moteur → support → documents → ui → app ; commande s'arrête aux documents.
# Chaque #include "dossier/unite.h" doit viser un dossier permis pour celui du fichier,
# toute inclusion du projet s'écrit avec son dossier, et aucun en-tête de widget n'est
# inclus hors de ui/ et app/. Usage : cmake -DSOURCES=<racine>/src -P verifier_couches.cmake
# Chaque inclusion fautive est listée ; le script échoue s'il y en a une.

set(RANG_base 10)
set(RANG_moteur 20)
set(RANG_support 30)
set(RANG_documents 40)
set(RANG_ui 50)
set(RANG_app 60)
set(RANG_commande 45)   # au-dessus des documents, sans la couche d'interface
set(WIDGETS_PERMIS ui app)

if(NOT SOURCES)
  message(FATAL_ERROR "SOURCES non défini")
endif()

file(GLOB_RECURSE fichiers RELATIVE "${SOURCES}" "${SOURCES}/*.h" "${SOURCES}/*.cpp")
set(fautes "")
foreach(f IN LISTS fichiers)
  string(REGEX MATCH "^[^/]+" dossier "${f}")
  if(NOT DEFINED RANG_${dossier})
    list(APPEND fautes "${f} : dossier inconnu « ${dossier} »")
    continue()
  endif()
  file(STRINGS "${SOURCES}/${f}" lignes REGEX "^[ \t]*#[ \t]*include")
  foreach(ligne IN LISTS lignes)
    if(ligne MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(cible "${CMAKE_MATCH_1}")
      if(cible MATCHES "^([^/]+)/")
        set(d "${CMAKE_MATCH_1}")
        if(NOT DEFINED RANG_${d})
          list(APPEND fautes "${f} : « ${cible} » hors des dossiers connus")
        elseif(NOT d STREQUAL dossier AND
               (RANG_${d} GREATER RANG_${dossier} OR
                (RANG_${d} EQUAL RANG_${dossier})))
          list(APPEND fautes "${f} : « ${cible} » va contre le sens des couches (${dossier} → ${d})")
        endif()
      elseif(NOT cible MATCHES "\\.moc$")
        list(APPEND fautes "${f} : « ${cible} » sans son dossier")
      endif()
    elseif(ligne MATCHES "#[ \t]*include[ \t]*<(QtWidgets|QApplication|QWidget|QDialog|QMessageBox|QMainWindow|QLabel|QPushButton|QAbstractButton|Q[HV]?BoxLayout|QGridLayout|QFormLayout|QAction|QMenu|QMenuBar|QToolBar|QSlider|QCheckBox|QComboBox|QSplashScreen|QGraphics[A-Za-z]*|QStyle[A-Za-z]*|QScrollArea|QProgressBar|QLineEdit|QTextEdit|QWizard[A-Za-z]*|QFileDialog|QStatusBar|QDockWidget|QToolButton|QFrame|QSystemTrayIcon)>")
      list(FIND WIDGETS_PERMIS "${dossier}" i)
      if(i EQUAL -1)
        list(APPEND fautes "${f} : en-tête de widget <${CMAKE_MATCH_1}> hors de l'interface")
      endif()
    endif()
  endforeach()
endforeach()

if(fautes)
  list(LENGTH fautes n)
  foreach(x IN LISTS fautes)
    message("${x}")
  endforeach()
  message(FATAL_ERROR "${n} inclusion(s) contre le sens des couches")
endif()
message("Sens des couches respecté (${SOURCES})")
