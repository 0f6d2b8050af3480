// The request codes of the simulated device, in the order the first byte
// of a devsim_requests input chooses them.
#pragma once

namespace fuzzdev {

inline const char* const kRequests[] = {
    "RAY", "RVP", "RQT", "RBS", "RRL", "RGT", "RST", "RIG", "RDV", "RDF", "RBT", "RME", "RMR", "RMI", "RFI",
    "RIF", "RAT", "RGE", "RPT", "RNM", "RCP", "RRM", "RMD", "RRD", "ROP", "RFC", "RFR", "RFW", "RFS", "RAI",
    "RBK", "RRT", "RLR", "RDR", "RDW", "RDD", "RDI", "RFT", "RSY", "RDS", "RTG", "RTS", "RMG", "RMS", "RSS",
};

}  // namespace fuzzdev
