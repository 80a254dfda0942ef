# Build steps for the program's resources: the string table and the window icon.

set(QX_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# Generates, from the one text source `tsv`, the string blocks (compiled into `target` outside
# Windows, where they stand in for the executable's resources) and the resource script fragment
# generated/strings.rc that the Windows build includes. Sets QX_STRINGS_RC to its path.
function(qx_add_string_table target tsv)
  set(cpp ${CMAKE_CURRENT_BINARY_DIR}/generated/string_table.cpp)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/generated/strings.rc)
  add_custom_command(
    OUTPUT ${cpp} ${rc}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${tsv} -DOUTPUT_CPP=${cpp} -DOUTPUT_RC=${rc}
            -P ${QX_CMAKE_DIR}/gen_string_table.cmake
    DEPENDS ${tsv} ${QX_CMAKE_DIR}/gen_string_table.cmake
    COMMENT "Generating the string table")
  # The Windows program looks its texts up in its resources; the tables are compiled in all the
  # same, for the tests that hold the two equal.
  if(WIN32)
    add_custom_target(${target}_strings_rc ALL DEPENDS ${rc})
  endif()
  target_sources(${target} PRIVATE ${cpp})
  set(QX_STRINGS_RC ${rc} PARENT_SCOPE)
endfunction()

# The main dialog's template has one source, res/dialog.tsv: the C++ table compiled in here and
# the DIALOGEX fragment of the Windows resource script (QX_DIALOG_RC) are both generated from it.
function(qx_add_dialog_template target tsv)
  set(cpp ${CMAKE_CURRENT_BINARY_DIR}/generated/dialog_template.cpp)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/generated/dialog.rc)
  add_custom_command(
    OUTPUT ${cpp} ${rc}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${tsv} -DOUTPUT_CPP=${cpp} -DOUTPUT_RC=${rc}
            -P ${QX_CMAKE_DIR}/gen_dialog_template.cmake
    DEPENDS ${tsv} ${QX_CMAKE_DIR}/gen_dialog_template.cmake
    COMMENT "Generating the dialog template")
  if(WIN32)
    add_custom_target(${target}_dialog_rc ALL DEPENDS ${rc})
  endif()
  target_sources(${target} PRIVATE ${cpp})
  set(QX_DIALOG_RC ${rc} PARENT_SCOPE)
endfunction()

# Embeds the window icon's PNG images (`dir`/icon-16.png, -32, -48) into `target`
# (res/app_icon.hpp).
function(qx_embed_app_icon target dir)
  set(cpp ${CMAKE_CURRENT_BINARY_DIR}/generated/app_icon.cpp)
  set(pngs ${dir}/icon-16.png ${dir}/icon-32.png ${dir}/icon-48.png)
  add_custom_command(
    OUTPUT ${cpp}
    COMMAND ${CMAKE_COMMAND} -DICON_DIR=${dir} -DOUTPUT=${cpp} -P ${QX_CMAKE_DIR}/embed_app_icon.cmake
    DEPENDS ${pngs} ${QX_CMAKE_DIR}/embed_app_icon.cmake
    COMMENT "Embedding the window icon")
  target_sources(${target} PRIVATE ${cpp})
endfunction()

# `cmake --install`: the program with its desktop entry and the icon theme sizes (the dialog's
# package, component `dialog`).
function(qx_install_desktop_entry program)
  include(GNUInstallDirs)
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT dialog)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/quibexupdateap.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT dialog)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/packaging/icons/hicolor
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons COMPONENT dialog)
endfunction()
