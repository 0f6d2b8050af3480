# Fuzz targets of the device simulator.
qs_fuzz_target(devsim_requests TEST devsim.fuzz_requests SOURCES devsim_requests.cpp LIBS DevSim)
# Seeds of the device side, written by the simulated device from the
# checked-in requests: devsim-seeds fuzz/corpus.
add_executable(devsim-seeds devsim_seeds.cpp)
target_link_libraries(devsim-seeds PRIVATE DevSim)
target_compile_definitions(devsim-seeds PRIVATE QS_FUZZ_CORPUS="${CMAKE_CURRENT_SOURCE_DIR}/corpus")
