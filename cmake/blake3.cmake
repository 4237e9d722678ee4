# BLAKE3: Debian has no library package, but the Rust crate's package ships
# the reference C sources with their assembly for x86-64; they are built here
# into a static library. Guarded, so that several features may include it.
if(NOT TARGET blake3)
  enable_language(ASM)
  file(GLOB BLAKE3_CANDIDATES /usr/share/cargo/registry/blake3-*/c/blake3.h)
  if(NOT BLAKE3_CANDIDATES)
    message(FATAL_ERROR "BLAKE3 C sources not found: install librust-blake3-dev")
  endif()
  list(SORT BLAKE3_CANDIDATES)
  list(GET BLAKE3_CANDIDATES -1 BLAKE3_HEADER)
  get_filename_component(BLAKE3_DIR ${BLAKE3_HEADER} DIRECTORY)
  add_library(blake3 STATIC
    ${BLAKE3_DIR}/blake3.c ${BLAKE3_DIR}/blake3_dispatch.c ${BLAKE3_DIR}/blake3_portable.c
    ${BLAKE3_DIR}/blake3_sse2_x86-64_unix.S ${BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
    ${BLAKE3_DIR}/blake3_avx2_x86-64_unix.S ${BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
  target_include_directories(blake3 SYSTEM PUBLIC ${BLAKE3_DIR})
  # Not our code: its warnings are not ours to fix.
  target_compile_options(blake3 PRIVATE -w)
endif()
