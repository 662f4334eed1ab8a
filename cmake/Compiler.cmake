# Language level, warnings, optimisation and the tools that keep rebuilds short.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS ON)  # TRY is a statement expression.
set(CMAKE_OPTIMIZE_DEPENDENCIES ON)

include_directories(${PROJECT_SOURCE_DIR}/src)
add_compile_options(
  -Wall -Wextra -Werror -Wnon-virtual-dtor -Wimplicit-fallthrough
  -Wno-missing-field-initializers  # Designated initialisers leave members to their defaults.
  -ffp-contract=off                # Converted readings must not depend on the processor.
  -fstack-protector-strong -ffunction-sections -fdata-sections)
add_link_options(-fuse-ld=mold LINKER:--as-needed LINKER:--gc-sections LINKER:-z,relro,-z,now)

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 raises these falsely inside std::string, std::vector and std::optional.
  add_compile_options(-Wno-restrict -Wno-maybe-uninitialized -Wno-array-bounds
                      -Wno-stringop-overflow -Wno-stringop-overread -Wno-free-nonheap-object)
endif()

# clang, assembling the embedded files, warns of the C++ options that it is handed and ignores.
add_compile_options($<$<COMPILE_LANG_AND_ID:ASM,Clang>:-Wno-unused-command-line-argument>)

if(VELMOR_SANITIZE)
  add_compile_options(-Og -g1 -fno-omit-frame-pointer -fsanitize=${VELMOR_SANITIZE}
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${VELMOR_SANITIZE})
else()
  add_compile_options(-O2)
endif()

# With paths made relative to the checkout, checkouts in different folders share cache hits.
find_program(CCACHE ccache)
if(CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER
      env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${CCACHE})
endif()
