# Fuzz targets of the device simulator.
qs_fuzz_target(devsim_requests TEST devsim.fuzz_requests SOURCES devsim_requests.cpp LIBS DevSim)
