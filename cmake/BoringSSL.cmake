# BoringSSL as Android 13 ships it: every hash, signature and key operation of the
# program, and TLS, come from the phone's own library, so a verdict on a package is
# the one the phone's crypto gives.
#
# scripts/fetch-boringssl puts Debian's source package in build/third_party/boringssl/source
# (never committed); this file compiles it at configure time, once per target, into
# build/third_party/boringssl/<native|windows>, a folder outside the presets' own
# build folders: the native, sanitized and fuzz builds share one copy. A lock keeps
# two configures from building it at once; a stamp rebuilds it when the recipe,
# the source or the compiler changes.
#
# Targets: BoringSSL::crypto (libcrypto) and BoringSSL::ssl (libssl, which brings
# libcrypto), headers as <openssl/...>.
set(POMELUX_BORINGSSL_SOURCE "${CMAKE_SOURCE_DIR}/build/third_party/boringssl/source"
    CACHE PATH "Debian's android-platform-external-boringssl source tree")
if(WIN32)
  set(_bssl_flavour windows)
else()
  set(_bssl_flavour native)
endif()
set(_bssl_prefix "${CMAKE_SOURCE_DIR}/build/third_party/boringssl/${_bssl_flavour}")
set(_bssl_recipe "${CMAKE_SOURCE_DIR}/cmake/boringssl/CMakeLists.txt")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_bssl_recipe}")

if(NOT EXISTS "${POMELUX_BORINGSSL_SOURCE}/debian/sources.mk")
  execute_process(COMMAND "${CMAKE_SOURCE_DIR}/scripts/fetch-boringssl" RESULT_VARIABLE _bssl_rc)
  if(NOT _bssl_rc EQUAL 0 OR NOT EXISTS "${POMELUX_BORINGSSL_SOURCE}/debian/sources.mk")
    message(FATAL_ERROR "BoringSSL's source could not be fetched (scripts/fetch-boringssl)")
  endif()
endif()

file(SHA256 "${_bssl_recipe}" _bssl_recipe_hash)
file(SHA256 "${POMELUX_BORINGSSL_SOURCE}/debian/changelog" _bssl_source_hash)
set(_bssl_want "${_bssl_recipe_hash} ${_bssl_source_hash} ${CMAKE_TOOLCHAIN_FILE}")

file(MAKE_DIRECTORY "${_bssl_prefix}")
file(LOCK "${_bssl_prefix}.lock" GUARD FILE TIMEOUT 3600)
set(_bssl_have "")
if(EXISTS "${_bssl_prefix}/stamp")
  file(READ "${_bssl_prefix}/stamp" _bssl_have)
endif()
if(NOT _bssl_have STREQUAL _bssl_want OR NOT EXISTS "${_bssl_prefix}/lib/libcrypto.a"
   OR NOT EXISTS "${_bssl_prefix}/lib/libssl.a")
  message(STATUS "Building BoringSSL (${_bssl_flavour}) in ${_bssl_prefix}; this takes a few minutes once")
  file(REMOVE "${_bssl_prefix}/stamp")
  set(_bssl_args -DCMAKE_BUILD_TYPE=Release "-DBORINGSSL_SOURCE=${POMELUX_BORINGSSL_SOURCE}"
                 "-DCMAKE_INSTALL_PREFIX=${_bssl_prefix}")
  # Natively the system's default compiler builds it whatever the preset's (the fuzz
  # build's clang links it as well), so no preset rebuilds another's copy.
  if(CMAKE_TOOLCHAIN_FILE)
    list(APPEND _bssl_args "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}")
  endif()
  if(POMELUX_CCACHE)
    list(APPEND _bssl_args "-DCMAKE_C_COMPILER_LAUNCHER=${POMELUX_CCACHE}"
                           "-DCMAKE_CXX_COMPILER_LAUNCHER=${POMELUX_CCACHE}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${CMAKE_SOURCE_DIR}/cmake/boringssl"
                          -B "${_bssl_prefix}/build" -G "Unix Makefiles" ${_bssl_args}
                  OUTPUT_FILE "${_bssl_prefix}/configure.log" ERROR_FILE "${_bssl_prefix}/configure.log"
                  RESULT_VARIABLE _bssl_rc)
  if(_bssl_rc EQUAL 0)
    execute_process(COMMAND "${CMAKE_COMMAND}" --build "${_bssl_prefix}/build" -j2
                    COMMAND_ECHO NONE OUTPUT_FILE "${_bssl_prefix}/build.log"
                    ERROR_FILE "${_bssl_prefix}/build.log" RESULT_VARIABLE _bssl_rc)
  endif()
  if(_bssl_rc EQUAL 0)
    execute_process(COMMAND "${CMAKE_COMMAND}" --install "${_bssl_prefix}/build"
                    OUTPUT_QUIET RESULT_VARIABLE _bssl_rc)
  endif()
  if(NOT _bssl_rc EQUAL 0)
    file(LOCK "${_bssl_prefix}.lock" RELEASE)
    message(FATAL_ERROR "BoringSSL did not build; see ${_bssl_prefix}/configure.log and build.log")
  endif()
  file(WRITE "${_bssl_prefix}/stamp" "${_bssl_want}")
endif()
file(LOCK "${_bssl_prefix}.lock" RELEASE)

find_package(Threads REQUIRED)
add_library(BoringSSL::crypto STATIC IMPORTED GLOBAL)
set_target_properties(BoringSSL::crypto PROPERTIES
  IMPORTED_LOCATION "${_bssl_prefix}/lib/libcrypto.a"
  INTERFACE_INCLUDE_DIRECTORIES "${POMELUX_BORINGSSL_SOURCE}/src/include")
if(WIN32)
  # The random source (RtlGenRandom) and the socket BIO.
  set_property(TARGET BoringSSL::crypto PROPERTY INTERFACE_LINK_LIBRARIES advapi32 ws2_32 Threads::Threads)
else()
  set_property(TARGET BoringSSL::crypto PROPERTY INTERFACE_LINK_LIBRARIES Threads::Threads)
endif()
add_library(BoringSSL::ssl STATIC IMPORTED GLOBAL)
set_target_properties(BoringSSL::ssl PROPERTIES
  IMPORTED_LOCATION "${_bssl_prefix}/lib/libssl.a"
  INTERFACE_LINK_LIBRARIES BoringSSL::crypto)
