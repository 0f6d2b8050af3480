# Fuzz targets of the web clip add-on: DDE item arguments and the proxy setting.
qs_fuzz_target(clippanel_dde_item TEST clippanel.fuzz_dde_item SOURCES clippanel_dde_item.cpp LIBS ClipPanelCore)
qs_fuzz_target(clippanel_proxy TEST clippanel.fuzz_proxy SOURCES clippanel_proxy.cpp LIBS ClipPanelCore)
# Seeds of the item target, written by the web clip's own item writers:
# webclip-seeds fuzz/corpus.
add_executable(webclip-seeds webclip_seeds.cpp)
target_link_libraries(webclip-seeds PRIVATE ClipPanelCore)
