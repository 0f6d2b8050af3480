# The toolkit back end of the UI service: its own library, loaded by the
# service only when real windows are wanted, so that programs without
# windows never load the toolkit.
find_package(wxWidgets 3.2 COMPONENTS core base)
find_package(X11)
if(wxWidgets_FOUND AND X11_FOUND)
  file(GLOB ui_wx_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/wx/*.cpp)
  qs_library(qsUiWx SOURCES ${ui_wx_sources} LIBS qsPlatform ${wxWidgets_LIBRARIES} ${X11_X11_LIB})
  target_include_directories(qsUiWx SYSTEM PRIVATE ${wxWidgets_INCLUDE_DIRS} ${X11_X11_INCLUDE_PATH})
  target_compile_definitions(qsUiWx PRIVATE ${wxWidgets_DEFINITIONS})
  target_compile_options(qsUiWx PRIVATE ${wxWidgets_CXX_FLAGS})
  if(TARGET test_platform_ui_gui)
    add_dependencies(test_platform_ui_gui qsUiWx)
  endif()
else()
  message(WARNING "wxWidgets 3.2 or X11 not found: no toolkit back end for the UI service")
endif()
