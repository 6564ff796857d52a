# Makes the Windows build's bin folder a program folder of its own: the Qt libraries, the compiler's runtime,
# the plugins, QML modules and German translations the client uses, and a qt.conf that points Qt at them.
#   cmake -DQT=<Qt for Windows> -DBIN=<build>/bin -P windows-deploy.cmake
file(GLOB libraries ${QT}/bin/*.dll)
file(COPY ${libraries} DESTINATION ${BIN})
foreach(plugin_folder platforms tls styles imageformats)
  if(EXISTS ${QT}/plugins/${plugin_folder})
    file(COPY ${QT}/plugins/${plugin_folder} DESTINATION ${BIN}/plugins)
  endif()
endforeach()
file(COPY ${QT}/qml/ DESTINATION ${BIN}/qml)
file(GLOB translations ${QT}/translations/qt*_de.qm)
file(COPY ${translations} DESTINATION ${BIN}/translations)
file(WRITE ${BIN}/qt.conf "[Paths]\nPrefix=.\nPlugins=plugins\nQmlImports=qml\nTranslations=translations\n")
