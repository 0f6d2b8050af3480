# The secrets helper seals with libsodium.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PLATFORM_SODIUM REQUIRED IMPORTED_TARGET libsodium)
target_link_libraries(qsPlatform PRIVATE PkgConfig::PLATFORM_SODIUM)
