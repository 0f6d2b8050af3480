// Error numbers of the script-engine clients. The link layer reports its
// failures in the same number space, so the numbers stay fixed.
#pragma once

#include <cstdint>

enum : uint32_t {
    KSEERR_NOT_CONNECTED = 8192,
    KSEERR_REGISTER_PEER = 8193,
    KSEERR_OPEN_PEER = 8194,
    KSEERR_CONNECT_TIMEOUT = 8196,
    KSEERR_REGISTER_SERVER = 8198,
    KSEERR_REGISTER_PASSWORD = 8199,
    KSEERR_START_TIMEOUT = 8209,
    KSEERR_REGISTER_REMOTE_PASSWORD = 8210,
    KSEERR_CANCELLED = 8211,
    KSEERR_TIMEOUT = 8213,
    KSEERR_LISTEN_PEER = 8214,
    KSEERR_SHUTDOWN_PEER = 8217,
    KSEERR_ENGINE_VERSION = 8224,
    KSEERR_ENGINE_NOT_RUNNING = 8225,
};
