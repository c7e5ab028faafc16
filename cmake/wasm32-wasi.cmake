# The reader as a WebAssembly module for JavaScript hosts: Debian's clang-14
# and lld-14 with wasi-libc (its sysroot is /usr) and the wasm32 runtime of
# libclang-rt-14-dev-wasm32.  CMake 3.25 knows no WASI system: Generic.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_SYSROOT /usr)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
