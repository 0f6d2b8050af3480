# Fuzz targets of platform.
qs_fuzz_target(icon_file TEST platform.fuzz_icon_file SOURCES icon_file.cpp LIBS qsPlatform)
qs_fuzz_target(platform_profile TEST platform.fuzz_profile SOURCES platform_profile.cpp LIBS qsPlatform)
# Seeds of the platform's targets, written by its own writers:
# platform-seeds fuzz/corpus.
add_executable(platform-seeds platform_seeds.cpp)
target_link_libraries(platform-seeds PRIVATE qsPlatform)
target_compile_definitions(platform-seeds PRIVATE QS_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
