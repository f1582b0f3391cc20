# The flags of Debian's hardening=+all, for the optimised builds (FORTIFY
# needs optimisation) but not the sanitizers' or the fuzzers': they bring
# their own checks, and FORTIFY's wrappers would hide calls from ASan.
include(CMakeDependentOption)
include(CheckCXXCompilerFlag)
cmake_dependent_option(VESK_HARDEN "Harden the optimised builds as Debian's hardening=+all does" ON
                       "NOT VESK_SANITIZE;NOT VESK_FUZZ" OFF)
if(NOT VESK_HARDEN)
  return()
endif()

# Position-independent code as each target's type needs it: -fPIE and -pie
# for programs, -fPIC for the preloaded test library.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

set(flags -fstack-protector-strong -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
# Each architecture has its own of these: -fcf-protection on x86, branch
# protection on arm64.
foreach(flag -fstack-clash-protection -fcf-protection -mbranch-protection=standard)
  string(MAKE_C_IDENTIFIER "VESK_HAS${flag}" var)
  check_cxx_compiler_flag(${flag} ${var})
  if(${var})
    list(APPEND flags ${flag})
  endif()
endforeach()
set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
add_compile_options("$<${optimised}:${flags}>")
add_link_options("$<${optimised}:-Wl,-z,relro;-Wl,-z,now>")
